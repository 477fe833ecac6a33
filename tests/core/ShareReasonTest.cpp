// What a real kurzo-share says when it refuses a share request reaches the
// failure whole, with the setting to look at when it is ours.
#include "LiveShare.h"
#include "LocaleText.h"
#include "ShortLinkCommand.h"

namespace {

using GetLinks::FailureCause;
using GetLinks::ShortLinkOutcome;

struct ReasonCase {
    const char *name;
    std::u16string longLink;
    // An empty string keeps the live share's own value, so each case changes at most one setting.
    std::string appKey;       // empty: the right one
    std::string antiForgery;  // empty: the right one
    long status;
    std::u16string reason;
    std::string settingsKey;
};

void PrintTo(const ReasonCase &Case, std::ostream *Out) { *Out << Case.name; }

class ShareReasonTest : public KurzoTest::LiveShare, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ShareReasonTest, RefusalCarriesThePagesReasonAndTheSetting)
{
    const ReasonCase &Case = GetParam();
    // sharePage comes from the LiveShare fixture and gives settings aimed at the running share
    // service.
    GetLinks::ServiceSettings S = sharePage();
    if (!Case.appKey.empty())
        S.ShareAppKey = Case.appKey;
    if (!Case.antiForgery.empty())
        S.ShareAntiForgeryValue = Case.antiForgery;
    GetLinks::ShortLinkCallbacks Callbacks;
    // Capturing Case by reference is enough here, because the run finishes inside this test.
    Callbacks.readLongLink = [&] { return Case.longLink; };
    const GetLinks::ShortLinkResult R = GetLinks::RunShortLinkCommand(S, Callbacks);

    EXPECT_EQ(R.outcome, ShortLinkOutcome::Refused);
    // A refusal never leads to a retry, so there is exactly one attempt.
    EXPECT_EQ(R.attempts, 1);
    const GetLinks::AttemptFailure F = R.lastFailure();
    EXPECT_EQ(F.cause, FailureCause::HttpStatus);
    EXPECT_EQ(F.httpStatus, Case.status);
    EXPECT_EQ(GetLinks::ToUtf8(F.reason), GetLinks::ToUtf8(Case.reason));
    EXPECT_EQ(F.settingsKey, Case.settingsKey);
    const std::string Said = GetLinks::ToUtf8(GetLinks::DescribeFailure(F));
    EXPECT_NE(Said.find(GetLinks::ToUtf8(Case.reason)), std::string::npos) << Said;
    // The sentence must carry the page's reason word for word, and the status as "HTTP " followed
    // by the number.
    EXPECT_NE(Said.find("HTTP " + std::to_string(Case.status)), std::string::npos) << Said;
    // The fixed phrase that points at a setting, followed by the key and a full stop, appears only
    // when a setting is to blame.
    if (Case.settingsKey.empty()) {
        EXPECT_EQ(Said.find("请检查设置"), std::string::npos) << Said;
    } else {
        EXPECT_NE(Said.find("请检查设置 " + Case.settingsKey + "。"), std::string::npos) << Said;
    }
}

constexpr const char16_t *OnlyHttp = u"只能缩短以 http:// 或 https:// 开头的网址。";

INSTANTIATE_TEST_SUITE_P(
    Refusals, ShareReasonTest,
    ::testing::Values(
        ReasonCase{"WrongAppKey", u"http://a.cn/x", std::string(32, 'a'), "", 403,
                   u"应用密钥（appkey）缺失或不正确。", "ShareAppKey"},
        ReasonCase{"WrongAntiForgeryValue", u"http://a.cn/x", "", "0000", 403,
                   u"防伪值（g_tk）缺失或不正确。", "ShareAntiForgeryValue"},
        ReasonCase{"AWordIsNoAddress", u"hello", "", "", 400, OnlyHttp, ""},
        ReasonCase{"SpacesOnly", u"   ", "", "", 400, OnlyHttp, ""},
        ReasonCase{"FtpAddress", u"ftp://example.com/file", "", "", 400, OnlyHttp, ""}),
    [](const ::testing::TestParamInfo<ReasonCase> &Info) { return std::string(Info.param.name); });

class ShareAnswerTest : public KurzoTest::LiveShare {};

TEST_F(ShareAnswerTest, AcceptedLinkHasNoFailure)
{
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [] { return std::u16string(u"https://example.com/a/long/path"); };
    const GetLinks::ShortLinkResult R = GetLinks::RunShortLinkCommand(sharePage(), Callbacks);
    EXPECT_EQ(R.outcome, ShortLinkOutcome::Found);
    EXPECT_TRUE(GetLinks::ToUtf8(R.shortLink).starts_with("http://" + share->address() + "/"));
    // A link found on the first attempt leaves no failures behind.
    EXPECT_TRUE(R.failures.empty());
}

} // namespace
