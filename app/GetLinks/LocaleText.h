#pragma once
// Conversions between bytes in a character set (by default the current
// locale's, as set by setlocale) and QString, on iconv.

#include <QString>

#include <string>
#include <string_view>

namespace GetLinks {

// Codeset of the current LC_CTYPE locale, e.g. "UTF-8" or "GB18030".
std::string LocaleCodeset();

// Invalid or truncated input sequences become U+FFFD. An unknown codeset
// decodes every byte above 0x7F as U+FFFD.
QString DecodeBytes(std::string_view Bytes, const char *Codeset);
QString DecodeLocaleBytes(std::string_view Bytes);

// Characters the codeset can't hold become "?".
std::string EncodeLocaleText(const QString &Text);

} // namespace GetLinks
