#include "request/LoopbackNames.h"

#include "request/ShareRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace KurzoShare {
namespace {

constexpr std::size_t MaxHostsFileBytes = 8 << 20;

bool IsLoopbackAddress(const std::string &Text)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, Text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, Text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::vector<std::string_view> Words(std::string_view Line)
{
    std::vector<std::string_view> out;
    constexpr std::string_view Blank = " \t\r\v\f";
    for (std::size_t at = Line.find_first_not_of(Blank); at != std::string_view::npos;
         at = Line.find_first_not_of(Blank, at)) {
        const std::size_t end = std::min(Line.find_first_of(Blank, at), Line.size());
        out.push_back(Line.substr(at, end - at));
        at = end;
    }
    return out;
}

} // namespace

std::vector<std::string> LoopbackNamesIn(std::string_view HostsText)
{
    std::vector<std::string> names;
    while (!HostsText.empty() && names.size() < MaxLoopbackNames) {
        const std::size_t end = std::min(HostsText.find('\n'), HostsText.size());
        std::string_view line = HostsText.substr(0, end);
        HostsText.remove_prefix(std::min(end + 1, HostsText.size()));
        line = line.substr(0, line.find('#'));
        const auto words = Words(line);
        if (words.size() < 2 || !IsLoopbackAddress(std::string(words.front())))
            continue;
        for (std::size_t i = 1; i < words.size() && names.size() < MaxLoopbackNames; ++i)
            names.push_back(CanonicalHost(words[i]));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> LoopbackNamesOf(const std::filesystem::path &HostsFile)
{
    std::ifstream in(HostsFile, std::ios::binary);
    if (!in)
        return {};
    std::string text(MaxHostsFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return LoopbackNamesIn(text);
}

} // namespace KurzoShare
