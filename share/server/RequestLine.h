#pragma once
// A request line read before the parser could take it: a head too large to
// parse still names the path its refusal is answered for.

#include <string_view>

namespace KurzoShare::Http {

// The path of a request line seen only in part (a head too large to parse):
// the second word of the first line, or "" when none shows yet.
std::string_view PathOfRawHead(std::string_view Head);

} // namespace KurzoShare::Http
