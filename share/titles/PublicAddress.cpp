/*
 * Judges whether a socket address is public. IPv4 goes through the prefix table in PublicV4; IPv6
 * addresses with the Mapped or Nat64 12-byte prefix are judged by their last four bytes as IPv4,
 * and any other IPv6 address by the rule below. Other families, or a Length too short for the
 * family's struct, are not public.
 */
#include "titles/PublicAddress.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace KurzoShare::Titles {
namespace {

bool PublicV4(std::uint32_t A)
{
    struct Net {
        std::uint32_t base;
        int bits;
    };
    static constexpr Net Closed[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    // A is in host byte order; an entry closes every address whose leading bits, as many as the
    // entry's bits, match its base, e.g. for 12 bits, A >> 20 against base >> 20.
    for (const Net &net : Closed)
        if ((A >> (32 - net.bits)) == (net.base >> (32 - net.bits)))
            return false;
    return true;
}

} // namespace

bool IsPublicAddress(const sockaddr *Address, socklen_t Length)
{
    if (Address->sa_family == AF_INET && Length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(Address);
        return PublicV4(ntohl(v4->sin_addr.s_addr));
    }
    if (Address->sa_family != AF_INET6 || Length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return false;
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(Address);
    const unsigned char *b = v6->sin6_addr.s6_addr;
    static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char Nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, Mapped, 12) == 0 || std::memcmp(b, Nat64, 12) == 0)
        return PublicV4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15]);
    // Only global unicast (2000::/3) is public, less documentation's 2001:db8::/32.
    if ((b[0] & 0xE0) != 0x20)
        return false;
    return !(b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8);
}

} // namespace KurzoShare::Titles
