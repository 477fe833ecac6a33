/*
 * Makes endpoint secrets from 24 random bytes and signs deliveries with HMAC-SHA256, keyed by the
 * secret's decoded bytes. Both functions wipe the key material from memory once it has been used.
 */
#include "events/HookSigning.h"

#include <sodium.h>

#include <array>
#include <vector>

namespace KurzoShare::Events {
namespace {

constexpr std::string_view Prefix = "whsec_";
constexpr std::size_t SecretBytes = 24;

std::string Base64(const unsigned char *Bytes, std::size_t Size)
{
    std::string out(sodium_base64_ENCODED_LEN(Size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), Bytes, Size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL, which is cut off here.
    out.resize(out.find('\0'));
    return out;
}

} // namespace

std::string NewHookSecret()
{
    if (sodium_init() < 0)
        return {};
    std::array<unsigned char, SecretBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string secret = std::string(Prefix) + Base64(bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return secret;
}

std::optional<std::string> SignDelivery(std::string_view Secret, std::string_view Id, long long Timestamp,
                                        std::string_view Body)
{
    // A secret without the prefix, or one whose rest is empty or not padded standard base64,
    // yields nothing rather than a signature.
    if (!Secret.starts_with(Prefix) || sodium_init() < 0)
        return std::nullopt;
    const std::string_view encoded = Secret.substr(Prefix.size());
    // Decoded base64 is always shorter than its text, so this buffer is large enough; keySize
    // receives the real length.
    std::vector<unsigned char> key(encoded.size());
    std::size_t keySize = 0;
    if (encoded.empty() || sodium_base642bin(key.data(), key.size(), encoded.data(), encoded.size(), nullptr, &keySize,
                                             nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), keySize);
    sodium_memzero(key.data(), key.size());
    const std::string stamp = std::to_string(Timestamp);
    const auto feed = [&](std::string_view Part) {
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(Part.data()), Part.size());
    };
    // With Id "msg_1", Timestamp 42 and Body "{}", the MAC covers "msg_1.42.{}".
    feed(Id);
    feed(".");
    feed(stamp);
    feed(".");
    feed(Body);
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    // The 32-byte MAC becomes 44 base64 characters after "v1,".
    return "v1," + Base64(mac.data(), mac.size());
}

} // namespace KurzoShare::Events
