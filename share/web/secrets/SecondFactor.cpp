/*
 * Makes and checks the second factor. Secrets are 20 random bytes kept as hex. SecretBytesOf turns
 * them back into bytes so liboath can make or match six-digit codes, and into base32 for an app,
 * typed by hand or read from an otpauth address. Recovery codes are drawn from a lowercase base32
 * alphabet, and the store keeps only a digest of each one's folded text together with the account
 * number. Every entry that reaches liboath or libsodium calls InitOnce first.
 */
#include "web/secrets/SecondFactor.h"

#include "web/secrets/AccountSecrets.h"

#include <curl/curl.h>
#include <liboath/oath.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace KurzoShare::Web {
namespace {

constexpr std::size_t SecretBytes = 20;
constexpr unsigned Digits = 6;
constexpr std::size_t Window = 1;
constexpr std::string_view Base32 = "abcdefghijklmnopqrstuvwxyz234567";

void InitOnce()
{
    // liboath's own set-up, once for the process; a failure leaves every code refused.
    static const int ready = oath_init();
    (void)ready;
    if (sodium_init() < 0)
        std::abort(); // no source of randomness: nothing here may go on
}

// Takes hex of even length up to 256 characters (128 bytes). A stray character stops
// sodium_hex2bin early, and the length check then refuses the secret: "0g" decodes to 0 bytes, not
// 1.
std::optional<std::string> SecretBytesOf(std::string_view HexSecret)
{
    if (HexSecret.empty() || HexSecret.size() % 2 != 0 || HexSecret.size() > 256)
        return std::nullopt;
    std::string bytes(HexSecret.size() / 2, '\0');
    std::size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), HexSecret.data(),
                       HexSecret.size(), nullptr, &length, nullptr) != 0 ||
        length != bytes.size())
        return std::nullopt;
    return bytes;
}

struct CurlFree {
    void operator()(char *Text) const { curl_free(Text); }
};

std::string Escaped(std::string_view Text)
{
    std::unique_ptr<char, CurlFree> escaped(curl_easy_escape(nullptr, Text.data(), static_cast<int>(Text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

// Spaces may stand anywhere and are dropped. Anything but a digit, or a seventh digit, gives
// empty: "123 456" gives "123456", while "1234567" and "12345" give nothing.
std::string Digits6(std::string_view Code)
{
    std::string digits;
    for (const char c : Code) {
        if (c == ' ')
            continue;
        if (c < '0' || c > '9' || digits.size() == Digits)
            return {};
        digits += c;
    }
    return digits.size() == Digits ? digits : std::string();
}

} // namespace

std::string NewTotpSecret()
{
    InitOnce();
    std::array<unsigned char, SecretBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Sized one byte more for the terminator that sodium_bin2hex writes; pop_back takes it off and
    // leaves 40 hex characters.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    // Wipes the stack copy of the secret once the hex form exists.
    sodium_memzero(bytes.data(), bytes.size());
    return hex;
}

std::string TotpSecretText(std::string_view HexSecret)
{
    InitOnce();
    const auto bytes = SecretBytesOf(HexSecret);
    if (!bytes)
        return {};
    char *out = nullptr;
    size_t length = 0;
    // oath_base32_encode allocates out, which is freed below with free. Twenty bytes are 160 bits,
    // exactly 32 base32 characters, so '=' padding only appears for other lengths.
    if (oath_base32_encode(bytes->data(), bytes->size(), &out, &length) != OATH_OK || !out)
        return {};
    std::string text(out, length);
    std::free(out);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::string OtpAuthUri(std::string_view Issuer, std::string_view AccountName, std::string_view HexSecret)
{
    const std::string issuer = Escaped(Issuer);
    // The escaped issuer goes both in the label and in the issuer parameter. An unreadable secret
    // leaves secret= empty.
    return "otpauth://totp/" + issuer + ":" + Escaped(AccountName) + "?secret=" + TotpSecretText(HexSecret) +
           "&issuer=" + issuer + "&algorithm=SHA1&digits=6&period=" + std::to_string(TotpStepSeconds);
}

std::optional<long long> TotpStepOf(std::string_view HexSecret, std::string_view Code, long long Now)
{
    InitOnce();
    const std::string digits = Digits6(Code);
    const auto bytes = SecretBytesOf(HexSecret);
    if (digits.empty() || !bytes)
        return std::nullopt;
    int position = 0;
    uint64_t counter = 0;
    // A start offset of 0 and a window of 1 try the steps at Now, one before and one after. A
    // negative result means no match or an error; otherwise counter holds the number of the step
    // that matched.
    const int found = oath_totp_validate3(bytes->data(), bytes->size(), static_cast<time_t>(Now), TotpStepSeconds, 0,
                                          Window, &position, &counter, digits.c_str());
    if (found < 0)
        return std::nullopt;
    return static_cast<long long>(counter);
}

std::string TotpCodeAt(std::string_view HexSecret, long long Now)
{
    InitOnce();
    const auto bytes = SecretBytesOf(HexSecret);
    if (!bytes)
        return {};
    // Holds six digits and the terminator. liboath writes the digits zero-padded, so leading zeros
    // stay in the code.
    std::array<char, Digits + 1> code{};
    if (oath_totp_generate(bytes->data(), bytes->size(), static_cast<time_t>(Now), TotpStepSeconds, 0, Digits,
                           code.data()) != OATH_OK)
        return {};
    return std::string(code.data());
}

bool LooksLikeTotp(std::string_view Code)
{
    return !Digits6(Code).empty();
}

std::vector<std::string> NewRecoveryCodes()
{
    InitOnce();
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < RecoveryCodeCount; ++i) {
        std::string code;
        for (int c = 0; c < 10; ++c) {
            if (c == 5)
                code += '-';
            // randombytes_uniform draws without modulo bias. With a dash before the sixth
            // character, each code reads "xxxxx-xxxxx".
            code += Base32[randombytes_uniform(static_cast<uint32_t>(Base32.size()))];
        }
        codes.push_back(std::move(code));
    }
    return codes;
}

std::string RecoveryDigest(long long Account, std::string_view Code)
{
    std::string folded;
    // Folding case lets uppercase typing match the lowercase alphabet. Because the account number
    // is part of the digested text, one code gives different digests on two accounts.
    for (const unsigned char c : Code)
        if (c != '-' && c != ' ')
            folded += static_cast<char>(std::tolower(c));
    return SecretDigest("recovery " + std::to_string(Account) + " " + folded);
}

} // namespace KurzoShare::Web
