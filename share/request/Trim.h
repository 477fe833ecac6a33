#pragma once
// The one trim of the service: a text without the blanks at its two ends.

#include <string_view>

namespace KurzoShare {

// Spaces and tabs: what a header's value and a CSV field may be padded with.
inline constexpr std::string_view SpacesAndTabs = " \t";
// Also line ends: what a pasted form field or a token file may carry.
inline constexpr std::string_view Blanks = " \t\r\n";

constexpr std::string_view Trim(std::string_view Text, std::string_view Blank = SpacesAndTabs)
{
    const auto from = Text.find_first_not_of(Blank);
    if (from == std::string_view::npos)
        return {};
    return Text.substr(from, Text.find_last_not_of(Blank) - from + 1);
}

} // namespace KurzoShare
