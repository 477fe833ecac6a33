// UrlEncodeText over any UTF-16, lone surrogates included: the output holds
// only query-safe characters and decodes back to the input's UTF-8, with
// each lone surrogate read as U+FFFD.

#include "FuzzCheck.h"
#include "GetLinks.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool QuerySafe(QChar C)
{
    const char16_t U = C.unicode();
    return (U >= u'A' && U <= u'Z') || (U >= u'a' && U <= u'z') || (U >= u'0' && U <= u'9') ||
           U == u'.' || U == u'_' || U == u'+' || U == u'%' || U == u'-';
}

// The text as the encoder should see it: every unpaired surrogate as U+FFFD.
QString WithoutLoneSurrogates(const QString &Text)
{
    QString Out = Text;
    const qsizetype N = Out.size();
    for (qsizetype I = 0; I < N; ++I) {
        const QChar C = Out.at(I);
        if (C.isHighSurrogate() && I + 1 < N && Out.at(I + 1).isLowSurrogate())
            ++I;
        else if (C.isSurrogate())
            Out[I] = QChar(QChar::ReplacementCharacter);
    }
    return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    std::u16string Units(Size / 2, u'\0');
    if (!Units.empty())
        std::memcpy(Units.data(), Data, Units.size() * 2); // copied: Data may be unaligned
    const QString Text = QString::fromUtf16(Units.data(), static_cast<qsizetype>(Units.size()));

    QString Encoded = QStringLiteral("left over");
    GetLinks::UrlEncodeText(Text, Encoded);

    for (QChar C : Encoded)
        KURZO_FUZZ_CHECK(QuerySafe(C));
    KURZO_FUZZ_CHECK(Text.isEmpty() == Encoded.isEmpty());

    QByteArray Query = Encoded.toLatin1();
    Query.replace('+', ' '); // a literal '+' was sent as %2B
    KURZO_FUZZ_CHECK(QByteArray::fromPercentEncoding(Query) == WithoutLoneSurrogates(Text).toUtf8());
    return 0;
}
