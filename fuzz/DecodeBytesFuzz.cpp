// DecodeBytes over any bytes in one of several codesets (picked by the first
// byte): non-empty input gives non-empty, well-formed UTF-16 of at most one
// unit per byte, and ISO-8859-1 decodes byte for byte.

#include "FuzzCheck.h"
#include "LocaleText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace {

constexpr const char *Codesets[] = {"UTF-8",     "GB18030", "ISO-8859-1",     "BIG5",
                                    "SHIFT_JIS", "EUC-JP",  "NO-SUCH-CODESET"};

bool IsValidUtf16(std::u16string_view Text)
{
    for (size_t I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I];
        if (C >= 0xD800 && C <= 0xDBFF) {
            if (I + 1 >= Text.size() || Text[I + 1] < 0xDC00 || Text[I + 1] > 0xDFFF)
                return false;
            ++I;
        } else if (C >= 0xDC00 && C <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const char *Codeset = Codesets[Data[0] % std::size(Codesets)];
    const std::string_view Bytes(reinterpret_cast<const char *>(Data + 1), Size - 1);

    const std::u16string Text = GetLinks::DecodeBytes(Bytes, Codeset);

    KURZO_FUZZ_CHECK(Bytes.empty() == Text.empty());
    // Each of these codesets spends at least one byte per UTF-16 unit, and
    // a replacement character stands for at least one byte.
    KURZO_FUZZ_CHECK(static_cast<size_t>(Text.size()) <= Bytes.size());
    KURZO_FUZZ_CHECK(IsValidUtf16(Text));
    if (std::string_view(Codeset) == "ISO-8859-1")
        KURZO_FUZZ_CHECK(std::equal(Text.begin(), Text.end(), Bytes.begin(), Bytes.end(), [](char16_t U, char B) {
            return U == static_cast<unsigned char>(B);
        }));
    return 0;
}
