#include "ShortCode.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace KurzoShare {
namespace {

constexpr std::string_view Alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(Alphabet.size() == 62);
// 248 = 4 * 62: bytes at or above it are thrown away so that each letter is equally likely.
constexpr unsigned AcceptBelow = 256 - 256 % Alphabet.size();

bool FillRandom(unsigned char *Out, std::size_t Size)
{
    std::size_t done = 0;
    while (done < Size) {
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
    return Text.size() == ShortCodeLength &&
           Text.find_first_not_of(Alphabet) == std::string_view::npos;
}

std::optional<std::string> NewShortCode()
{
    std::string code;
    std::array<unsigned char, 32> pool{};
    while (code.size() < ShortCodeLength) {
        if (!FillRandom(pool.data(), pool.size()))
            return std::nullopt;
        for (const unsigned char byte : pool) {
            if (byte >= AcceptBelow)
                continue;
            code.push_back(Alphabet[byte % Alphabet.size()]);
            if (code.size() == ShortCodeLength)
                break;
        }
    }
    return code;
}

} // namespace KurzoShare
