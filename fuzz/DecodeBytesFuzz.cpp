// DecodeBytes over any bytes in one of several codesets (picked by the first
// byte): non-empty input gives non-empty, well-formed UTF-16 of at most one
// unit per byte, and ISO-8859-1 decodes byte for byte.

#include "FuzzCheck.h"
#include "LocaleText.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace {

constexpr const char *Codesets[] = {"UTF-8",     "GB18030", "ISO-8859-1",     "BIG5",
                                    "SHIFT_JIS", "EUC-JP",  "NO-SUCH-CODESET"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const char *Codeset = Codesets[Data[0] % std::size(Codesets)];
    const std::string_view Bytes(reinterpret_cast<const char *>(Data + 1), Size - 1);

    const QString Text = GetLinks::DecodeBytes(Bytes, Codeset);

    KURZO_FUZZ_CHECK(Bytes.empty() == Text.isEmpty());
    // Each of these codesets spends at least one byte per UTF-16 unit, and
    // a replacement character stands for at least one byte.
    KURZO_FUZZ_CHECK(static_cast<size_t>(Text.size()) <= Bytes.size());
    KURZO_FUZZ_CHECK(QStringView(Text).isValidUtf16());
    if (std::string_view(Codeset) == "ISO-8859-1")
        KURZO_FUZZ_CHECK(Text == QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
    return 0;
}
