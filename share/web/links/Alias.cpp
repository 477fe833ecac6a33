#include "web/links/Alias.h"

#include "request/ShortCode.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace KurzoShare::Web {
namespace {

// Paths the service answers itself, and a few a link service may grow; a
// link of such a name would hide the page or be hidden by it.
constexpr std::array<std::string_view, 18> PageNames = {
    "api",   "fun",   "healthz", "new",     "index",   "static", "assets", "admin",  "help",
    "about", "login", "logout",  "unlock",  "robots",  "favicon", "metrics", "links", "account",
};

bool SameLetters(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

} // namespace

bool IsPageName(std::string_view Code)
{
    return std::any_of(PageNames.begin(), PageNames.end(),
                       [Code](std::string_view Name) { return SameLetters(Code, Name); });
}

std::optional<Refusal> CheckAlias(std::string_view Alias)
{
    if (Alias.size() < MinLinkCodeLength || Alias.size() > MaxLinkCodeLength)
        return Refusal{400, "自定义短码须为 3 到 32 个字符。", "alias_length"};
    if (!IsLinkCode(Alias))
        return Refusal{400, "自定义短码只能包含字母、数字、“-”和“_”。", "invalid_alias"};
    if (IsPageName(Alias))
        return Refusal{400, "这个自定义短码是本站页面的名字，请换一个。", "alias_reserved"};
    return std::nullopt;
}

} // namespace KurzoShare::Web
