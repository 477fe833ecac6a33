#pragma once
// What a link knows of its target's page: its title and description, cut
// out of the first bytes of the page and decoded from its character set (the
// answer's Content-Type, else the page's own <meta charset>, else UTF-8) to
// UTF-8 through iconv. Only the text is kept, whitespace folded, bounded.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Titles {

inline constexpr std::size_t MaxTitleBytes = 300;
inline constexpr std::size_t MaxDescriptionBytes = 500;

struct PageInfo {
    std::string title, description; // UTF-8; empty where the page has none
};

// The charset a Content-Type names ("text/html; charset=GBK" gives "GBK"), or "".
std::string CharsetOfType(std::string_view ContentType);

// Nothing when the page's charset is unknown to iconv or the bytes do not decode.
std::optional<PageInfo> PageInfoOf(std::string_view Page, std::string_view Charset);

} // namespace KurzoShare::Titles
