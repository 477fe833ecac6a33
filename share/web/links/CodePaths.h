#pragma once
// The short-code paths the route table matches: "/CODE" and "/CODE" + a suffix.

#include "web/links/Alias.h"

#include <string_view>

namespace KurzoShare::Web {

// "CODE" of a path "/CODE" + Suffix that the route table matched.
inline std::string_view CodeOfPath(std::string_view Path, std::string_view Suffix)
{
    return Path.substr(1, Path.size() - 1 - Suffix.size());
}

// For RouteTable::AddCode: a page's own name is no link's code.
inline bool NotPageName(std::string_view Code)
{
    return !IsPageName(Code);
}

} // namespace KurzoShare::Web
