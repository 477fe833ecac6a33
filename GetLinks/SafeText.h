#pragma once
// Text from a page (a title, a reason) made safe to show: characters that
// reorder or hide text (bidi controls, zero-width characters, the BOM) are
// shown escaped as "<U+202E>" instead of acting, so that a hostile page can
// neither reverse a message nor hide part of it.

#include <string_view>
#include <string>

namespace GetLinks {

// Bidi controls U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C and the
// invisible U+200B-U+200D, U+2060, U+FEFF.
bool IsInvisibleFormat(char16_t C);

// Every such character, and every C0 or C1 control, replaced by its escaped
// form; the rest kept.
std::u16string ShownEscaped(std::u16string_view Text);

// Text without the white space around it: controls up to the space, the
// no-break and ideographic spaces, the other Unicode spaces and the BOM
// (which a file saved by some editors starts with). A typed or pasted link
// keeps nothing of them.
std::u16string_view TrimmedSpace(std::u16string_view Text);

} // namespace GetLinks
