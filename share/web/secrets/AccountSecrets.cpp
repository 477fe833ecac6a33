/*
 * Makes random prefixed secrets and the hex BLAKE2b digests kept for them, with libsodium. Digest
 * feeds a fixed context line before the text. So a session token's stored digest and the form
 * token derived from it differ, though both come from the same token.
 */
#include "web/secrets/AccountSecrets.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace KurzoShare::Web {
namespace {

std::string Hex(const unsigned char *Bytes, std::size_t Size)
{
    // One byte more for the NUL that sodium_bin2hex writes, dropped below: 32 bytes give 64 hex
    // characters.
    std::string text(Size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), Bytes, Size);
    text.pop_back();
    return text;
}

std::string Digest(std::string_view Context, std::string_view Text)
{
    std::array<unsigned char, crypto_generichash_BYTES> out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, out.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(Context.data()), Context.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(Text.data()), Text.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return Hex(out.data(), out.size());
}

} // namespace

std::string NewSecret(std::string_view Prefix)
{
    if (sodium_init() < 0)
        std::abort(); // no source of randomness: nothing here may go on
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // The encoded length counts a trailing NUL; cutting at it leaves 43 characters for 32 bytes.
    text.resize(text.find('\0'));
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(Prefix) + text;
}

std::string SecretDigest(std::string_view Secret)
{
    return Digest("kurzo secret\n", Secret);
}

std::string FormTokenOf(std::string_view Token)
{
    return Digest("kurzo form\n", Token);
}

bool SameSecret(std::string_view A, std::string_view B)
{
    // Two empty strings are unequal here, so an empty stored value matches nothing.
    return A.size() == B.size() && !A.empty() && sodium_memcmp(A.data(), B.data(), A.size()) == 0;
}

} // namespace KurzoShare::Web
