#pragma once
// Spellings of an http or https link that a browser's URL parser and
// libcurl's read differently, and characters that change how a link looks
// without being seen. A link with either is refused before it is parsed, so
// that the host libcurl reports is the host a browser goes to.

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

// A reason for a person when Link is spelt in a way parsers disagree on: a
// backslash before the query or fragment, which a browser reads as "/" (in
// the authority it moves the host; in the path it changes the path, and
// which of the two paths was meant cannot be told). One in the query or
// fragment is kept, and sent as %5C (LocationUri). Controls are refused
// before this, by the long link's own check.
std::optional<std::string_view> AmbiguousSpelling(std::string_view Link);

// Whether Host, as libcurl reports it (percent groups decoded, IPv6 in
// brackets), is one a browser takes as it stands: none of the characters a
// browser refuses in a host ("|", "^", "%", ...).
bool IsBrowserHost(std::string_view Host);

// Bidi controls (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C) and
// zero-width characters (U+200B..U+200D, U+2060, U+FEFF), written raw.
bool HasInvisibleFormatting(std::string_view Utf8);

// Text with each of those characters as its percent-encoded UTF-8 bytes,
// which a page shows instead of acting on; every other byte as it was.
std::string ShowInvisible(std::string_view Utf8);

} // namespace KurzoShare
