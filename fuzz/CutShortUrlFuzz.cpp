// CutShortUrl over any page text: the first byte says whether the rest is
// read as UTF-8 or as raw UTF-16. The candidate is never longer than the
// page and is empty when the page lacks the marker.

#include "FuzzCheck.h"
#include "GetLinks.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const bool AsUtf16 = Data[0] & 1;
    const char *Rest = reinterpret_cast<const char *>(Data + 1);
    const size_t RestSize = Size - 1;

    QString Page;
    if (AsUtf16) {
        std::u16string Units(RestSize / 2, u'\0');
        if (!Units.empty())
            std::memcpy(Units.data(), Rest, Units.size() * 2);
        Page = QString::fromUtf16(Units.data(), static_cast<qsizetype>(Units.size()));
    } else {
        Page = QString::fromUtf8(Rest, static_cast<qsizetype>(RestSize));
    }

    QString Candidate = QStringLiteral("left over");
    GetLinks::CutShortUrl(Page, Candidate);

    KURZO_FUZZ_CHECK(Candidate.size() <= Page.size());
    if (!Page.contains(QStringLiteral("<input type=\"hidden\" name=\"shorturl\"")))
        KURZO_FUZZ_CHECK(Candidate.isEmpty());

    // The same page cut again gives the same candidate: no hidden state.
    QString Again;
    GetLinks::CutShortUrl(Page, Again);
    KURZO_FUZZ_CHECK(Again == Candidate);
    return 0;
}
