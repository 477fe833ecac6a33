#pragma once
// A stored long link as a URI for the Location header: a non-ASCII host as
// punycode, every other non-ASCII byte percent-encoded as UTF-8, a backslash
// as %5C, and every other ASCII byte left as it was stored.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

std::string LocationUri(std::string_view Link);

// A host as a browser's URL parser sees it: UTS #46 mapping (full-width
// digits, ideographic full stops, case) and punycode; nothing when the
// mapping refuses it.
std::optional<std::string> AsciiHost(std::string_view Host);

} // namespace KurzoShare
