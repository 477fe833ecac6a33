/*
 * Finds the path in a request line the parser has not taken.
 */
#include "server/RequestLine.h"

namespace KurzoShare::Http {

std::string_view PathOfRawHead(std::string_view Head)
{
    const std::string_view line = Head.substr(0, Head.find('\n'));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(space + 1);
    // The path ends at a space, a query or a carriage return: "GET /a?x=1 HTTP/1.1" gives "/a".
    rest = rest.substr(0, rest.find_first_of(" ?\r"));
    return rest;
}

} // namespace KurzoShare::Http
