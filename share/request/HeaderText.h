#pragma once
// A header value's own spaces and tabs (RFC 9110's optional white space) around it go.

#include <string_view>

namespace KurzoShare {

inline std::string_view TrimSpaces(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

} // namespace KurzoShare
