/*
 * Converts between bytes in a named codeset and native-endian UTF-16, using iconv when the codeset
 * is known. Decode and Encode both convert into a growing buffer, and turn bad or unrepresentable
 * input into U+FFFD or '?' (Decode in strict mode gives up instead). When iconv_open fails, each
 * of them falls back to handling ASCII only. The public wrappers resolve the codeset through
 * TextCodeset(), which asks nl_langinfo each time, so they follow whatever setlocale last set.
 * ToUtf8 is written by hand and needs no iconv, while FromUtf8 goes through the lenient decoder.
 */
#include "LocaleText.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <memory>

namespace GetLinks {

namespace {

// Lets a unique_ptr<void> own an iconv descriptor. OpenIconv hands out null on failure, so this
// deleter is only ever given a descriptor that opened.
struct IconvDeleter {
    void operator()(void *Cd) const { iconv_close(static_cast<iconv_t>(Cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvDeleter>;

IconvHandle OpenIconv(const char *To, const char *From)
{
    iconv_t Cd = iconv_open(To, From);
    // iconv_open signals failure with (iconv_t)-1, not with a null pointer.
    if (Cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(Cd);
}

// The output bytes are read straight back as char16_t, so they must be in the machine's own byte
// order. An explicit LE or BE name also writes no byte-order mark.
constexpr const char *Utf16Native()
{
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

constexpr char16_t Replacement = u'\uFFFD';

// The names a C or POSIX locale reports for its codeset.
bool IsPlainAscii(std::string_view Codeset)
{
    return Codeset == "ANSI_X3.4-1968" || Codeset == "ASCII" || Codeset == "US-ASCII";
}

// Used when iconv knows no such codeset: ASCII kept, anything else replaced.
std::u16string DecodeAsciiOnly(std::string_view Bytes)
{
    std::u16string Out(Bytes.size(), u'\0');
    std::transform(Bytes.begin(), Bytes.end(), Out.begin(), [](char C) {
        const auto B = static_cast<unsigned char>(C);
        return B < 0x80 ? static_cast<char16_t>(B) : Replacement;
    });
    return Out;
}

// Decodes into UTF-16; Strict gives up (nullopt) at the first invalid sequence.
std::optional<std::u16string> Decode(std::string_view Bytes, const char *Codeset, bool Strict)
{
    // Returns before iconv_open, so empty input gives empty text even for an unknown codeset in
    // strict mode.
    if (Bytes.empty())
        return std::u16string();
    IconvHandle Cd = OpenIconv(Utf16Native(), Codeset);
    if (!Cd) {
        // With no converter, strict mode accepts only pure ASCII input.
        if (Strict && std::any_of(Bytes.begin(), Bytes.end(),
                                  [](char C) { return static_cast<unsigned char>(C) >= 0x80; }))
            return std::nullopt;
        return DecodeAsciiOnly(Bytes);
    }

    // No supported codeset yields more UTF-16 units than input bytes, plus
    // room for replacement characters; grown on E2BIG regardless.
    std::u16string Out(Bytes.size() + 8, u'\0');
    // iconv takes char** for its input but only reads through it.
    char *In = const_cast<char *>(Bytes.data());
    size_t InLeft = Bytes.size();
    size_t Used = 0; // UTF-16 units written

    while (InLeft > 0) {
        // Recomputed on every pass, because a resize may have moved the buffer.
        char *Dst = reinterpret_cast<char *>(Out.data() + Used);
        size_t DstLeft = (Out.size() - Used) * sizeof(char16_t);
        const size_t Before = DstLeft;
        const size_t Rc = iconv(static_cast<iconv_t>(Cd.get()), &In, &InLeft, &Dst, &DstLeft);
        // Units written are counted from the bytes consumed. For example, Before 40 and DstLeft 34
        // give 3 units.
        Used += (Before - DstLeft) / sizeof(char16_t);
        // Any result other than -1, including a count of irreversible conversions, means all of
        // the input was taken.
        if (Rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            // In and InLeft already point past what was converted, so the loop simply resumes into
            // the larger buffer.
            Out.resize(Out.size() * 2);
            continue;
        }
        if (Strict)
            return std::nullopt;
        // Makes room for the U+FFFD when the buffer is exactly full.
        if (Used == Out.size())
            Out.resize(Out.size() * 2);
        Out[Used++] = Replacement;
        // Skips one byte and resumes, so each rejected byte costs one U+FFFD.
        if (errno == EILSEQ) {
            ++In;
            --InLeft;
        } else { // EINVAL: a sequence cut off at the end
            break;
        }
    }
    // Drops the unused tail of the buffer.
    Out.resize(Used);
    return Out;
}

std::string Encode(std::u16string_view Text, const char *Codeset)
{
    if (Text.empty())
        return {};
    IconvHandle Cd = OpenIconv(Codeset, Utf16Native());
    // Allows 4 bytes per UTF-16 unit plus 16, so 10 units start with 56 bytes. E2BIG grows it
    // further.
    std::string Out(Text.size() * 4 + 16, '\0');
    // Without a converter, each unit becomes one byte: ASCII kept, anything else '?'.
    if (!Cd) {
        std::transform(Text.begin(), Text.end(), Out.begin(),
                       [](char16_t C) { return C < 0x80 ? static_cast<char>(C) : '?'; });
        Out.resize(Text.size());
        return Out;
    }
    // The UTF-16 input is handed to iconv as raw bytes, two per unit.
    char *In = reinterpret_cast<char *>(const_cast<char16_t *>(Text.data()));
    size_t InLeft = Text.size() * sizeof(char16_t);
    size_t Used = 0;
    while (InLeft > 0) {
        char *Dst = Out.data() + Used;
        size_t DstLeft = Out.size() - Used;
        const size_t Rc = iconv(static_cast<iconv_t>(Cd.get()), &In, &InLeft, &Dst, &DstLeft);
        // Position is recomputed from what remains, since Dst may point into a buffer that was
        // later resized.
        Used = Out.size() - DstLeft;
        if (Rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            Out.resize(Out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // A character the codeset lacks, or a lone surrogate.
            if (Used == Out.size())
                Out.resize(Out.size() * 2);
            Out[Used++] = '?';
            // Steps over one UTF-16 unit after writing '?', then resumes.
            In += sizeof(char16_t);
            // Clamped so InLeft cannot wrap below zero.
            InLeft -= std::min(InLeft, sizeof(char16_t));
        } else {
            // Any other errno ends the conversion and keeps what was written so far.
            break;
        }
    }
    Out.resize(Used);
    return Out;
}

} // namespace

// Reflects the LC_CTYPE that setlocale last set. A null or empty answer falls back to the ASCII
// codeset name.
std::string LocaleCodeset()
{
    const char *Codeset = nl_langinfo(CODESET);
    return Codeset && *Codeset ? Codeset : "ANSI_X3.4-1968";
}

std::string TextCodeset()
{
    std::string Codeset = LocaleCodeset();
    return IsPlainAscii(Codeset) ? "UTF-8" : Codeset;
}

std::u16string DecodeBytes(std::string_view Bytes, const char *Codeset)
{
    // Decode returns nullopt only when Strict is set, so this dereference always has a value.
    return *Decode(Bytes, Codeset, false);
}

std::u16string DecodeLocaleBytes(std::string_view Bytes)
{
    // The temporary string from TextCodeset() lives until the call returns, so its c_str() stays
    // valid throughout.
    return DecodeBytes(Bytes, TextCodeset().c_str());
}

std::optional<std::u16string> DecodeTypedText(std::string_view Bytes)
{
    return Decode(Bytes, TextCodeset().c_str(), true);
}

std::string EncodeLocaleText(std::u16string_view Text)
{
    return Encode(Text, TextCodeset().c_str());
}

std::string ToUtf8(std::u16string_view Text)
{
    std::string Out;
    // Reserves one byte per unit, the size for ASCII text. Longer encodings grow the string.
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        char32_t Cp = Text[I];
        if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
            Text[I + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x1F600, which is then written below as F0
            // 9F 98 80.
            Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
            // A lone surrogate becomes U+FFFD, written as EF BF BD.
            Cp = 0xFFFD;
        }
        if (Cp < 0x80) {
            Out += static_cast<char>(Cp);
        } else if (Cp < 0x800) {
            Out += static_cast<char>(0xC0 | (Cp >> 6));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        } else if (Cp < 0x10000) {
            Out += static_cast<char>(0xE0 | (Cp >> 12));
            Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        } else {
            Out += static_cast<char>(0xF0 | (Cp >> 18));
            Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Cp & 0x3F));
        }
    }
    return Out;
}

// Goes through the lenient iconv path, so invalid UTF-8 turns into U+FFFD rather than failing.
std::u16string FromUtf8(std::string_view Bytes)
{
    return DecodeBytes(Bytes, "UTF-8");
}

} // namespace GetLinks
