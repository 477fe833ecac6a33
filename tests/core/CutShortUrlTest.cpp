#include "GetLinks.h"

#include <gtest/gtest.h>

namespace {

struct CutCase {
    const char *name;
    const char16_t *page;
    const char16_t *expected;
};

class CutShortUrlTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShortUrlTest, CutsTheCandidate)
{
    std::u16string Candidate = u"left over";
    GetLinks::CutShortUrl(std::u16string(GetParam().page), Candidate);
    EXPECT_EQ(Candidate, std::u16string(GetParam().expected));
}

#define MARKER u"<input type=\"hidden\" name=\"shorturl\""

INSTANTIATE_TEST_SUITE_P(
    Pages, CutShortUrlTest,
    ::testing::Values(
        CutCase{"Ordinary", u"<p>短网址</p>" MARKER u" value=\"http://s.cn/Ab3\"/><p>x</p>",
                u"http://s.cn/Ab3"},
        CutCase{"CloserEndsThePage", u"<p>" MARKER u" value=\"http://s.cn/Ab3\"/>",
                u"http://s.cn/Ab3"},
        CutCase{"NoSpaceBeforeValue", MARKER u"value=\"http://s.cn/x\"/>", u"http://s.cn/x"},
        CutCase{"NoMarker", u"<input type=\"hidden\" name=\"other\" value=\"http://s.cn/x\"/>",
                u""},
        CutCase{"MarkerInOtherCase", u"<INPUT type=\"hidden\" name=\"shorturl\" value=\"x\"/>", u""},
        CutCase{"EmptyPage", u"", u""},
        CutCase{"OnlyTheFirstMarkerCounts",
                MARKER u" value=\"http://s.cn/1\"/>" MARKER u" value=\"http://s.cn/2\"/>",
                u"http://s.cn/1"},
        CutCase{"OpenerBeforeTheMarkerIsIgnored",
                u"<a value=\"no\"/>" MARKER u" value=\"http://s.cn/y\"/>", u"http://s.cn/y"},
        CutCase{"CloserBeforeOpener", MARKER u"\"/> value=\"http://s.cn/x", u""},
        CutCase{"OpenerWithoutCloser", MARKER u" value=\"http://s.cn/x\">", u""},
        // No opener: the cut starts at the marker and runs to the closer's quote.
        CutCase{"CloserWithoutOpener", MARKER u" id=\"a\"/>",
                u"<inputtype=hidden\" name=\"shorturl\" id=\"a\""},
        CutCase{"QuoteInsideTheLinkIsKept", MARKER u" value=\"http://s.cn/a\"b\"/>",
                u"http://s.cn/a\"b"},
        CutCase{"EveryValueEqualsIsRemoved", MARKER u" value=\"http://s.cn/?value=1&value=2\"/>",
                u"http://s.cn/?1&2"},
        CutCase{"OnlyTheFirstSpaceIsRemoved", MARKER u" value=\"http://s.cn/a b c\"/>",
                u"http://s.cn/ab c"}),
    [](const ::testing::TestParamInfo<CutCase> &Info) { return std::string(Info.param.name); });

} // namespace
