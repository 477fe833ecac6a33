/*
 * Converts between QString and bytes in a named character set, by default the one nl_langinfo
 * reports for the current locale, using iconv with native-order UTF-16 on the QString side. Each
 * conversion opens its own iconv handle, and IconvHandle closes it on every return. When iconv
 * can't open the codeset, decoding keeps only ASCII and encoding falls back to QString's UTF-8
 * output.
 */
#include "LocaleText.h"

#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <vector>

namespace GetLinks {

namespace {

struct IconvDeleter {
    void operator()(void *Cd) const { iconv_close(static_cast<iconv_t>(Cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvDeleter>;

IconvHandle OpenIconv(const char *To, const char *From)
{
    iconv_t Cd = iconv_open(To, From);
    // iconv_open reports failure as (iconv_t)-1 rather than null, so that value is turned into an
    // empty handle here.
    if (Cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(Cd);
}

const char *Utf16Native()
{
    // QChar data is in host byte order, so the UTF-16 name must state that order instead of
    // relying on a byte-order mark.
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

// Used when iconv knows no such codeset: ASCII kept, anything else replaced.
QString DecodeAsciiOnly(std::string_view Bytes)
{
    QString Out(static_cast<qsizetype>(Bytes.size()), Qt::Uninitialized);
    QChar *D = Out.data();
    for (unsigned char B : Bytes)
        *D++ = B < 0x80 ? QChar(B) : QChar(QChar::ReplacementCharacter);
    return Out;
}

} // namespace

std::string LocaleCodeset()
{
    const char *Codeset = nl_langinfo(CODESET);
    // A null or empty answer falls back to the ASCII codeset name.
    return Codeset && *Codeset ? Codeset : "ANSI_X3.4-1968";
}

QString DecodeBytes(std::string_view Bytes, const char *Codeset)
{
    // Empty input returns before any iconv handle is opened.
    if (Bytes.empty())
        return {};
    IconvHandle Cd = OpenIconv(Utf16Native(), Codeset);
    if (!Cd)
        return DecodeAsciiOnly(Bytes);

    // No supported codeset yields more UTF-16 units than input bytes, plus
    // room for replacement characters; grown on E2BIG regardless.
    QString Out(static_cast<qsizetype>(Bytes.size()) + 8, Qt::Uninitialized);
    char *In = const_cast<char *>(Bytes.data());
    size_t InLeft = Bytes.size();
    qsizetype Used = 0; // UTF-16 units written

    auto Room = [&] { return static_cast<size_t>(Out.size() - Used) * sizeof(QChar); };
    auto PutReplacement = [&] {
        if (Out.size() - Used < 1)
            Out.resize(Out.size() * 2);
        Out.data()[Used++] = QChar(QChar::ReplacementCharacter);
    };

    while (InLeft > 0) {
        // The destination is recomputed from Out.data() on each round because a resize may move
        // the buffer; In and InLeft stay where iconv stopped.
        char *Dst = reinterpret_cast<char *>(Out.data() + Used);
        size_t DstLeft = Room();
        const size_t Before = DstLeft;
        const size_t Rc = iconv(static_cast<iconv_t>(Cd.get()), &In, &InLeft, &Dst, &DstLeft);
        // iconv advances Dst and lowers DstLeft by the bytes it wrote, so the difference divided
        // by sizeof(QChar) is the number of new UTF-16 units.
        Used += static_cast<qsizetype>((Before - DstLeft) / sizeof(QChar));
        if (Rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            Out.resize(Out.size() * 2);
        } else if (errno == EILSEQ) {
            // One replacement per rejected byte, so two invalid bytes in a row give two U+FFFD.
            PutReplacement();
            ++In;
            --InLeft;
        } else { // EINVAL: a sequence cut off at the end
            PutReplacement();
            break;
        }
    }
    // Drops the unused tail of the oversized buffer.
    Out.truncate(Used);
    return Out;
}

QString DecodeLocaleBytes(std::string_view Bytes)
{
    return DecodeBytes(Bytes, LocaleCodeset().c_str());
}

std::string EncodeLocaleText(const QString &Text)
{
    if (Text.isEmpty())
        return {};
    const std::string Codeset = LocaleCodeset();
    IconvHandle Cd = OpenIconv(Codeset.c_str(), Utf16Native());
    if (!Cd)
        return Text.toStdString();

    // Sized at four bytes per UTF-16 unit plus a margin; E2BIG doubles it when that is not enough.
    std::vector<char> Out(static_cast<size_t>(Text.size()) * 4 + 16);
    char *In = reinterpret_cast<char *>(const_cast<QChar *>(Text.constData()));
    size_t InLeft = static_cast<size_t>(Text.size()) * sizeof(QChar);
    size_t Used = 0;
    while (InLeft > 0) {
        char *Dst = Out.data() + Used;
        size_t DstLeft = Out.size() - Used;
        const size_t Rc = iconv(static_cast<iconv_t>(Cd.get()), &In, &InLeft, &Dst, &DstLeft);
        // Dst started at Out.data() + Used, so Out.size() - DstLeft is the new total written.
        Used = Out.size() - DstLeft;
        if (Rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            Out.resize(Out.size() * 2);
        } else if (errno == EILSEQ) {
            if (Out.size() - Used < 1)
                Out.resize(Out.size() * 2);
            Out[Used++] = '?';
            // The unconvertible UTF-16 unit is skipped and replaced by "?"; std::min keeps InLeft
            // from wrapping.
            In += sizeof(QChar);
            InLeft -= std::min(InLeft, sizeof(QChar));
        } else {
            // EINVAL, an incomplete sequence at the end, stops the loop and keeps what was already
            // converted.
            break;
        }
    }
    return std::string(Out.data(), Used);
}

} // namespace GetLinks
