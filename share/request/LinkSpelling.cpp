#include "request/LinkSpelling.h"

namespace KurzoShare {
namespace {

// The length of the invisible character at Text's start, or 0.
std::size_t InvisibleAt(std::string_view Text)
{
    if (Text.size() >= 2 && static_cast<unsigned char>(Text[0]) == 0xD8 && static_cast<unsigned char>(Text[1]) == 0x9C)
        return 2;  // U+061C
    if (Text.size() < 3)
        return 0;
    const auto a = static_cast<unsigned char>(Text[0]);
    const auto b = static_cast<unsigned char>(Text[1]);
    const auto c = static_cast<unsigned char>(Text[2]);
    if (a == 0xEF)
        return b == 0xBB && c == 0xBF ? 3 : 0;  // U+FEFF
    if (a != 0xE2)
        return 0;
    if (b == 0x80)  // U+200B..U+200F, U+202A..U+202E
        return (c >= 0x8B && c <= 0x8F) || (c >= 0xAA && c <= 0xAE) ? 3 : 0;
    if (b == 0x81)  // U+2060, U+2066..U+2069
        return c == 0xA0 || (c >= 0xA6 && c <= 0xA9) ? 3 : 0;
    return 0;
}

} // namespace

std::optional<std::string_view> AmbiguousSpelling(std::string_view Link)
{
    // Both parsers end the authority and the path at the first "?" or "#"; past
    // it a backslash is a plain character of the query or fragment to both.
    const std::string_view beforeQuery = Link.substr(0, Link.find_first_of("?#"));
    if (beforeQuery.find('\\') != std::string_view::npos)
        return "网址的主机或路径中含有反斜杠（\\）：浏览器把它当作“/”，与其他程序的理解不同；"
               "请写成 / 或 %5C。";
    return std::nullopt;
}

bool IsBrowserHost(std::string_view Host)
{
    if (Host.empty())
        return false;
    if (Host.front() == '[')
        return Host.back() == ']' && Host.find('%') == std::string_view::npos;
    for (const char c : Host) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos)
            return false;
    }
    return !HasInvisibleFormatting(Host);
}

bool HasInvisibleFormatting(std::string_view Utf8)
{
    for (std::size_t i = 0; i < Utf8.size(); ++i)
        if (InvisibleAt(Utf8.substr(i)) != 0)
            return true;
    return false;
}

std::string ShowInvisible(std::string_view Utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Utf8.size() + 16);
    for (std::size_t i = 0; i < Utf8.size();) {
        const std::size_t size = InvisibleAt(Utf8.substr(i));
        if (size == 0) {
            out += Utf8[i++];
            continue;
        }
        for (std::size_t k = 0; k < size; ++k, ++i) {
            const auto u = static_cast<unsigned char>(Utf8[i]);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

} // namespace KurzoShare
