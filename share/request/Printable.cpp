#include "request/Printable.h"

namespace KurzoShare {

std::string Printable(std::string_view Text, std::size_t Max)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : Text.substr(0, Max)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    if (Text.size() > Max)
        out += "...";
    return out;
}

} // namespace KurzoShare
