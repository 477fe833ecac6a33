#include "LocaleText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>

namespace {

struct DecodeCase {
    const char *name;
    const char *codeset;
    std::string bytes;
    std::u16string expected;
};

class DecodeBytesTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBytesTest, Decodes)
{
    EXPECT_EQ(GetLinks::DecodeBytes(GetParam().bytes, GetParam().codeset),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeBytesTest,
    ::testing::Values(
        DecodeCase{"Utf8", "UTF-8", "a\xE4\xB8\xAD\xE6\x96\x87", u"a\u4E2D\u6587"},
        DecodeCase{"Utf8OutsideTheBasicPlane", "UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
        DecodeCase{"Utf8InvalidByte", "UTF-8", "a\xFF" "b", u"a\uFFFDb"},
        DecodeCase{"Utf8Truncated", "UTF-8", "a\xE4\xB8", u"a\uFFFD"},
        DecodeCase{"ByteOrderMarkKept", "UTF-8", "\xEF\xBB\xBFx", u"\uFEFFx"},
        DecodeCase{"NulKept", "UTF-8", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"Gb18030", "GB18030", "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
        DecodeCase{"Gb18030InvalidByte", "GB18030", "\xD6\xD0\xFF", u"\u4E2D\uFFFD"},
        DecodeCase{"Gb18030Truncated", "GB18030", "a\xD6", u"a\uFFFD"},
        DecodeCase{"UnknownCodeset", "NO-SUCH-CODESET", "a\xD6", u"a\uFFFD"},
        DecodeCase{"Empty", "UTF-8", "", u""}),
    [](const ::testing::TestParamInfo<DecodeCase> &Info) { return std::string(Info.param.name); });

TEST(DecodeBytesTest, GrowsPastItsFirstGuess)
{
    // Every invalid byte adds a replacement character.
    const std::string Bytes(100000, '\xFF');
    const std::u16string Text = GetLinks::DecodeBytes(Bytes, "UTF-8");
    ASSERT_EQ(Text.size(), 100000);
    EXPECT_EQ(std::count(Text.begin(), Text.end(), u'\uFFFD'), 100000);
}

class LocaleScope {
public:
    explicit LocaleScope(const char *Name) : ok(std::setlocale(LC_ALL, Name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C.UTF-8"); }
    const bool ok;
};

TEST(LocaleTextTest, FollowsTheCurrentLocale)
{
    const std::string Gb = "\xD6\xD0\xCE\xC4";
    {
        LocaleScope L("zh_CN.GB18030");
        ASSERT_TRUE(L.ok) << "zh_CN.GB18030 is not generated (scripts/install-deps.sh makes it)";
        EXPECT_EQ(GetLinks::LocaleCodeset(), "GB18030");
        EXPECT_EQ(GetLinks::DecodeLocaleBytes(Gb), u"中文");
        EXPECT_EQ(GetLinks::EncodeLocaleText(u"中文"), Gb);
    }
    EXPECT_EQ(GetLinks::LocaleCodeset(), "UTF-8");
    EXPECT_EQ(GetLinks::DecodeLocaleBytes(Gb), std::u16string(4, u'\uFFFD'));
    EXPECT_EQ(GetLinks::EncodeLocaleText(u"中文"), "\xE4\xB8\xAD\xE6\x96\x87");
}

} // namespace
