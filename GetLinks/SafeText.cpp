/*
 * Classifies UTF-16 units that hide or reorder text and escapes them, along with controls, as
 * visible "<U+XXXX>" forms. It also trims a broad set of Unicode spaces from both ends of a view.
 * Each unit is judged alone, so a surrogate is neither escaped nor treated as space.
 */
#include "SafeText.h"

namespace GetLinks {

bool IsInvisibleFormat(char16_t C)
{
    return (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069) || C == 0x200E || C == 0x200F ||
           C == 0x061C || (C >= 0x200B && C <= 0x200D) || C == 0x2060 || C == 0xFEFF;
}

std::u16string ShownEscaped(std::u16string_view Text)
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    std::u16string Out;
    Out.reserve(Text.size());
    for (const char16_t C : Text) {
        if (!IsInvisibleFormat(C) && C >= 0x20 && C != 0x7F && !(C >= 0x80 && C <= 0x9F)) {
            Out += C;
            continue;
        }
        Out += u"<U+";
        // Always four hex digits, so a tab becomes "<U+0009>" and U+202E becomes "<U+202E>".
        for (int Shift = 12; Shift >= 0; Shift -= 4)
            Out += static_cast<char16_t>(HexDigits[(C >> Shift) & 0xF]);
        Out += u'>';
    }
    return Out;
}

namespace {

bool IsSpace(char16_t C)
{
    // Also counts the zero-width U+200B and the BOM as space, so a pasted link loses them at
    // either end.
    return C <= 0x20 || C == 0x85 || C == 0xA0 || C == 0x1680 || (C >= 0x2000 && C <= 0x200B) ||
           C == 0x2028 || C == 0x2029 || C == 0x202F || C == 0x205F || C == 0x3000 || C == 0xFEFF;
}

} // namespace

std::u16string_view TrimmedSpace(std::u16string_view Text)
{
    // Trims by narrowing the view, so the result refers to the caller's text and must not outlive
    // it.
    while (!Text.empty() && IsSpace(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsSpace(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

} // namespace GetLinks
