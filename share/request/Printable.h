#pragma once
// Text from strangers made fit for a log line or a message on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace KurzoShare {

// Text from strangers as one line of printable text, cut at Max bytes.
std::string Printable(std::string_view Text, std::size_t Max = 200);

} // namespace KurzoShare
