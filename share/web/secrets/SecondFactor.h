#pragma once
// The second factor: time-based one-time passwords (RFC 6238: 30-second steps,
// six digits, HMAC-SHA1, as every authenticator app reads them) through
// liboath, secrets from libsodium, and the one-use recovery codes, which the
// store keeps only as digests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

inline constexpr unsigned TotpStepSeconds = 30;
inline constexpr std::size_t RecoveryCodeCount = 10;

// A new secret of 20 random bytes (the HMAC-SHA1 key size), in hex as the store keeps it.
std::string NewTotpSecret();
// The secret as an authenticator app is given it by hand: base32, no padding.
std::string TotpSecretText(std::string_view HexSecret);
// The otpauth://totp/ address of the QR code an app scans.
std::string OtpAuthUri(std::string_view Issuer, std::string_view AccountName, std::string_view HexSecret);
// The time step Code is right for at Now, one step either side allowed for clocks that
// differ; nothing when it is wrong or not six digits.
std::optional<long long> TotpStepOf(std::string_view HexSecret, std::string_view Code, long long Now);
// The code of the time step at Now, for tools and tests.
std::string TotpCodeAt(std::string_view HexSecret, long long Now);

// Whether Code has the form of a one-time password (six digits, spaces allowed between them).
bool LooksLikeTotp(std::string_view Code);
// RecoveryCodeCount codes of 10 base32 characters (50 bits) each, grouped "xxxxx-xxxxx".
std::vector<std::string> NewRecoveryCodes();
// What the store keeps of a recovery code of the account: its digest, read without case,
// dashes or spaces, so that a code typed as it was written down is found.
std::string RecoveryDigest(long long Account, std::string_view Code);

} // namespace KurzoShare::Web
