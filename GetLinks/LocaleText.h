#pragma once
// Conversions between bytes in a character set (by default the current
// locale's, as set by setlocale) and UTF-16 text, on iconv.
//
// A locale whose codeset is plain ASCII (C, POSIX) is taken as UTF-8: it
// almost always means "no locale was set up" on a UTF-8 terminal, and ASCII
// is a subset of UTF-8, so nothing readable is lost.

#include <optional>
#include <string>
#include <string_view>

namespace GetLinks {

// Codeset of the current LC_CTYPE locale, e.g. "UTF-8", "GB18030" or "ANSI_X3.4-1968".
std::string LocaleCodeset();

// The codeset Kurzo reads and writes under the current locale: LocaleCodeset(),
// except that plain ASCII becomes UTF-8.
std::string TextCodeset();

// Invalid or truncated input sequences become U+FFFD. An unknown codeset
// decodes every byte above 0x7F as U+FFFD.
std::u16string DecodeBytes(std::string_view Bytes, const char *Codeset);
std::u16string DecodeLocaleBytes(std::string_view Bytes);

// Strict decoding for what a person typed: nothing when a byte sequence is
// not valid in TextCodeset(), so that it is never sent on as U+FFFD.
std::optional<std::u16string> DecodeTypedText(std::string_view Bytes);

// Text in TextCodeset(); characters the codeset can't hold become "?".
std::string EncodeLocaleText(std::u16string_view Text);

// UTF-8 <-> UTF-16. A lone surrogate becomes U+FFFD, invalid UTF-8 too.
std::string ToUtf8(std::u16string_view Text);
std::u16string FromUtf8(std::string_view Bytes);

} // namespace GetLinks
