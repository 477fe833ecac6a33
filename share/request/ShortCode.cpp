/*
 * Checks the form of codes and makes new random short codes. NewShortCode gets bytes from
 * getrandom through FillRandom. It drops each byte at or above AcceptBelow and maps each kept byte
 * onto NewCodeAlphabet by remainder. IsShortCode accepts all of [0-9A-Za-z], so codes made before
 * the look-alike rule still pass.
 */
#include "request/ShortCode.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace KurzoShare {
namespace {

static_assert(NewCodeAlphabet.size() == 56);
// Bytes at or above 224 = 4 * 56 are thrown away so that each letter is equally likely.
constexpr unsigned AcceptBelow = 256 - 256 % NewCodeAlphabet.size();

bool IsAlnum(char C)
{
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

bool FillRandom(unsigned char *Out, std::size_t Size)
{
    std::size_t done = 0;
    while (done < Size) {
        // getrandom may return fewer bytes than asked, or fail with EINTR when a signal interrupts
        // it; both lead to another call for the rest, and any other failure ends the draw.
        const ssize_t got = getrandom(Out + done, Size - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool IsShortCode(std::string_view Text)
{
    return Text.size() == ShortCodeLength && std::all_of(Text.begin(), Text.end(), IsAlnum);
}

bool IsLinkCode(std::string_view Text)
{
    return Text.size() >= MinLinkCodeLength && Text.size() <= MaxLinkCodeLength &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return IsAlnum(C) || C == '-' || C == '_'; });
}

std::optional<std::string> NewShortCode()
{
    std::string code;
    // Bytes are drawn 32 at a time and about one in eight is dropped, so one draw nearly always
    // yields all 7 letters. Otherwise the loop draws again and keeps the letters already chosen.
    // Byte 100, for example, gives NewCodeAlphabet[100 % 56], index 44.
    std::array<unsigned char, 32> pool{};
    while (code.size() < ShortCodeLength) {
        if (!FillRandom(pool.data(), pool.size()))
            return std::nullopt;
        for (const unsigned char byte : pool) {
            if (byte >= AcceptBelow)
                continue;
            code.push_back(NewCodeAlphabet[byte % NewCodeAlphabet.size()]);
            if (code.size() == ShortCodeLength)
                break;
        }
    }
    return code;
}

} // namespace KurzoShare
