#pragma once
// The secrets of accounts: API keys and session tokens are random (libsodium),
// shown or sent once and stored only as their digest; a form's anti-forgery
// token is derived from the token of the session it belongs to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view KeyPrefix = "kzk_";     // API keys, so that one found in a paste is recognised
inline constexpr std::string_view SessionPrefix = "kzs_"; // session cookies
// The bounds of a password, a link's or an account's.
inline constexpr std::size_t MinPasswordBytes = 8;
inline constexpr std::size_t MaxPasswordBytes = 256;

// Prefix and 32 random bytes in URL-safe base64 (43 characters).
std::string NewSecret(std::string_view Prefix);
// The BLAKE2b digest of Secret, in hex: what the store keeps and looks up.
std::string SecretDigest(std::string_view Secret);
// The anti-forgery token of the forms of the session (or pre-session) token Token.
std::string FormTokenOf(std::string_view Token);
// Equal, in a time that depends on the lengths only (sodium_memcmp).
bool SameSecret(std::string_view A, std::string_view B);

} // namespace KurzoShare::Web
