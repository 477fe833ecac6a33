/*
 * Checks UrlEncodeText against a table of UTF-16 inputs and the UTF-8 text of the expected output.
 * From the table: ASCII letters, digits, - . and _ pass through, a space becomes +, and every
 * other ASCII character, ~ and * included, becomes %XX in upper-case hex.
 */
#include "GetLinks.h"
#include "LocaleText.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    const char16_t *input;
    const char *expected;
};

class UrlEncodeTextTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeTextTest, EncodesAsAQueryValue)
{
    // Starting non-empty checks that the output is replaced, not appended to: the empty input must
    // give empty text.
    std::u16string Encoded = u"left over";
    GetLinks::UrlEncodeText(std::u16string(GetParam().input), Encoded);
    EXPECT_EQ(GetLinks::ToUtf8(Encoded), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncodeTextTest,
    ::testing::Values(
        EncodeCase{u"", ""}, EncodeCase{u"a b", "a+b"},
        EncodeCase{u"a/b?c=1&d=2", "a%2Fb%3Fc%3D1%26d%3D2"}, EncodeCase{u"%", "%25"},
        EncodeCase{u"AZaz09-._", "AZaz09-._"}, EncodeCase{u"~*", "%7E%2A"},
        EncodeCase{u"\u0001\u007F+", "%01%7F%2B"},
        EncodeCase{u"https://x.cn/?q=a b#f", "https%3A%2F%2Fx.cn%2F%3Fq%3Da+b%23f"},
        // Above ASCII: the UTF-8 bytes of each character.
        EncodeCase{u"\u00E9", "%C3%A9"}, EncodeCase{u"\u0100", "%C4%80"},
        EncodeCase{u"\u4E2D\u6587", "%E4%B8%AD%E6%96%87"},
        EncodeCase{u"\U0001F600", "%F0%9F%98%80"},
        // A lone surrogate stands for U+FFFD.
        EncodeCase{u"\xD800" u"a", "%EF%BF%BDa"}, EncodeCase{u"a\xDC00", "a%EF%BF%BD"},
        EncodeCase{u"\xDC00\xD800", "%EF%BF%BD%EF%BF%BD"}),
    [](const ::testing::TestParamInfo<EncodeCase> &Info) { return "Case" + std::to_string(Info.index); });

} // namespace
