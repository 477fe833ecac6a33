// The JSON API client against a real kurzo-share started with a token, and
// against loopback peers that answer the API wrongly.
#include "ApiClient.h"
#include "LiveShare.h"
#include "LocaleText.h"
#include "RawServer.h"
#include "ShortLinkCommand.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using GetLinks::FailureCause;
using GetLinks::ShortLinkOutcome;
using KurzoTest::Connection;
using KurzoTest::HttpAnswer;
using KurzoTest::RawServer;

GetLinks::ShortLinkResult Make(const GetLinks::ServiceSettings &S, std::u16string LongLink,
                               std::u16string Alias = {})
{
    GetLinks::ShortLinkCallbacks Callbacks;
    Callbacks.readLongLink = [LongLink] { return LongLink; };
    Callbacks.readAlias = [Alias] { return Alias; };
    return GetLinks::RunShortLinkCommand(S, Callbacks);
}

class ApiClientTest : public KurzoTest::LiveShare {};

TEST_F(ApiClientTest, MakesALinkWithAnAliasAndReadsItBack)
{
    const GetLinks::ShortLinkResult R = Make(api(), u"https://example.com/a/long/path?q=中", u"docs-1");
    ASSERT_EQ(R.outcome, ShortLinkOutcome::Found) << GetLinks::ToUtf8(GetLinks::DescribeFailure(R.lastFailure()));
    EXPECT_EQ(R.attempts, 1);
    EXPECT_EQ(R.code, u"docs-1");
    EXPECT_EQ(GetLinks::ToUtf8(R.shortLink), "http://" + share->address() + "/docs-1");

    const GetLinks::ApiAnswer Back = GetLinks::ReadApiLink(api(), u"docs-1");
    ASSERT_EQ(Back.failure.cause, FailureCause::None) << GetLinks::ToUtf8(GetLinks::DescribeFailure(Back.failure));
    EXPECT_EQ(Back.link.longUrl, u"https://example.com/a/long/path?q=中");
    EXPECT_EQ(Back.link.shortUrl, R.shortLink);
    EXPECT_EQ(Back.link.visits, 0);
    EXPECT_FALSE(Back.link.createdAt.empty());
}

TEST_F(ApiClientTest, LongLinkNearTheServicesBoundIsMadeAndKept)
{
    // Longer than libcurl's 1 KiB threshold for waiting on "100 Continue".
    const std::u16string Long = u"https://example.com/" + std::u16string(8000, u'a');
    const GetLinks::ShortLinkResult R = Make(api(), Long);
    ASSERT_EQ(R.outcome, ShortLinkOutcome::Found) << GetLinks::ToUtf8(GetLinks::DescribeFailure(R.lastFailure()));
    EXPECT_EQ(GetLinks::ReadApiLink(api(), R.code).link.longUrl, Long);
}

TEST_F(ApiClientTest, WithoutAnAliasTheServiceChoosesTheCode)
{
    const GetLinks::ShortLinkResult First = Make(api(), u"https://example.com/x");
    ASSERT_EQ(First.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(First.code.size(), 7u);
    EXPECT_TRUE(First.shortLink.ends_with(u"/" + First.code));
    // The same link again is the stored one.
    const GetLinks::ShortLinkResult Again = Make(api(), u"https://example.com/x");
    EXPECT_EQ(Again.shortLink, First.shortLink);
}

struct ApiRefusal {
    const char *name;
    const char *token;     // written into the client's token file; null: the right one
    const char *apiPath;   // the API's path on the service
    std::u16string longLink, alias;
    long status;
    std::u16string reason; // what the service said, whole; empty: not checked
    std::string settingsKey;
};

void PrintTo(const ApiRefusal &Case, std::ostream *Out) { *Out << Case.name; }

class ApiRefusalTest : public KurzoTest::LiveShare, public ::testing::WithParamInterface<ApiRefusal> {};

TEST_P(ApiRefusalTest, EndsTheRunWithTheServicesWords)
{
    const ApiRefusal &Case = GetParam();
    ASSERT_EQ(Make(api(), u"https://example.com/taken", u"taken").outcome, ShortLinkOutcome::Found);
    GetLinks::ServiceSettings S = api();
    S.ApiUrl = "http://" + share->address() + Case.apiPath;
    if (Case.token) {
        S.ApiTokenFile = dir.write("other-token", Case.token);
        ::chmod(S.ApiTokenFile.c_str(), 0600);
    }
    const GetLinks::ShortLinkResult R = Make(S, Case.longLink, Case.alias);
    EXPECT_EQ(R.outcome, ShortLinkOutcome::Refused);
    EXPECT_EQ(R.attempts, 1);
    const GetLinks::AttemptFailure F = R.lastFailure();
    EXPECT_EQ(F.cause, FailureCause::HttpStatus);
    EXPECT_EQ(F.httpStatus, Case.status);
    if (!Case.reason.empty()) {
        EXPECT_EQ(GetLinks::ToUtf8(F.reason), GetLinks::ToUtf8(Case.reason));
    }
    EXPECT_EQ(F.settingsKey, Case.settingsKey);
    const std::string Said = GetLinks::ToUtf8(GetLinks::DescribeFailure(F));
    EXPECT_EQ(Said.find(KurzoTest::ApiToken), std::string::npos);
    if (Case.token) {
        EXPECT_EQ(Said.find(Case.token), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ApiRefusalTest,
    ::testing::Values(
        ApiRefusal{"WrongToken", "wrong-token-but-long-enough", "/api/v1/", u"https://example.com/", u"", 401,
                   u"需要正确的令牌：Authorization: Bearer TOKEN。", "ApiTokenFile"},
        ApiRefusal{"AliasTaken", nullptr, "/api/v1/", u"https://example.com/other", u"taken", 409,
                   u"这个自定义短码已被占用，请换一个。", ""},
        ApiRefusal{"NotAWebAddress", nullptr, "/api/v1/", u"hello", u"", 400,
                   u"只能缩短以 http:// 或 https:// 开头的网址。", ""},
        // Not the API: the service's pages take no POST.
        ApiRefusal{"WrongApiPath", nullptr, "/api/v9/", u"https://example.com/", u"", 405, u"", "ApiUrl"}),
    [](const ::testing::TestParamInfo<ApiRefusal> &Info) { return std::string(Info.param.name); });

TEST_F(ApiClientTest, ReadingAnUnknownCodeSaysSo)
{
    const GetLinks::ApiAnswer Back = GetLinks::ReadApiLink(api(), u"nope-nope");
    EXPECT_EQ(Back.failure.cause, FailureCause::HttpStatus);
    EXPECT_EQ(Back.failure.httpStatus, 404);
    EXPECT_EQ(GetLinks::ToUtf8(Back.failure.reason), "没有这个短网址。");
}

// A token file that can't be trusted or used stops the run before any request.
struct TokenFileCase {
    const char *name;
    std::string contents;  // empty with fifo false: no file at all
    mode_t mode;
    bool fifo;
    const char *problem;   // a part of the reason
};

void PrintTo(const TokenFileCase &Case, std::ostream *Out) { *Out << Case.name; }

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> {};

TEST_P(TokenFileTest, RunStopsBeforeSendingAndKeepsTheTokenOutOfTheText)
{
    const TokenFileCase &Case = GetParam();
    KurzoTest::TempDir Dir;
    const std::string File = Dir.filePath("token");
    if (Case.fifo)
        ASSERT_EQ(::mkfifo(File.c_str(), 0600), 0);
    else if (!Case.contents.empty())
        Dir.write("token", Case.contents);
    ::chmod(File.c_str(), Case.mode);
    RawServer Server([](Connection &C) { C.send(HttpAnswer("{}", 201)); });
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ApiUrl = Server.url("/api/v1/");
    S.ApiTokenFile = File;

    const GetLinks::ShortLinkResult R = Make(S, u"https://example.com/");
    EXPECT_EQ(R.outcome, ShortLinkOutcome::Refused);
    EXPECT_EQ(R.attempts, 0);
    EXPECT_EQ(Server.connections(), 0);
    const GetLinks::AttemptFailure F = R.lastFailure();
    EXPECT_EQ(F.cause, FailureCause::NotSent);
    EXPECT_EQ(F.settingsKey, "ApiTokenFile");
    const std::string Said = GetLinks::ToUtf8(GetLinks::DescribeFailure(F));
    EXPECT_NE(Said.find(Case.problem), std::string::npos) << Said;
    EXPECT_EQ(Said.find("secret-token-0123456789"), std::string::npos) << Said;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TokenFileTest,
    ::testing::Values(
        TokenFileCase{"ReadableByOthers", "secret-token-0123456789\n", 0644, false, "0644"},
        TokenFileCase{"ReadableByTheGroup", "secret-token-0123456789\n", 0640, false, "chmod 600"},
        TokenFileCase{"Fifo", "", 0600, true, "不是普通文件"},
        TokenFileCase{"Missing", "", 0600, false, "无法打开"},
        TokenFileCase{"TooShort", "short\n", 0600, false, "至少 16 个"},
        TokenFileCase{"HeaderInjection", "secret-token-0123456789\rX-Evil: 1\n", 0600, false, "至少 16 个"}),
    [](const ::testing::TestParamInfo<TokenFileCase> &Info) { return std::string(Info.param.name); });

// An API peer that answers wrongly gives a failure, never a short link.
struct HostileApiCase {
    const char *name;
    std::string answer;
    FailureCause cause;
    const char *reason; // null: none expected
};

void PrintTo(const HostileApiCase &Case, std::ostream *Out) { *Out << Case.name; }

class HostileApiTest : public ::testing::TestWithParam<HostileApiCase> {};

TEST_P(HostileApiTest, WrongAnswerIsAFailure)
{
    const HostileApiCase &Case = GetParam();
    KurzoTest::TempDir Dir;
    const std::string File = Dir.write("token", "secret-token-0123456789\n");
    ::chmod(File.c_str(), 0600);
    RawServer Server([&Case](Connection &C) { C.send(Case.answer); });
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ApiUrl = Server.url("/api/v1/");
    S.ApiTokenFile = File;
    S.ShortLinkHost = "s.kurzo.test";

    const GetLinks::ShortLinkResult R = Make(S, u"https://example.com/", u"my-code");
    EXPECT_NE(R.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(R.shortLink, u"");
    EXPECT_EQ(R.lastFailure().cause, Case.cause);
    if (Case.reason) {
        EXPECT_EQ(GetLinks::ToUtf8(R.lastFailure().reason), Case.reason);
    }
    // The request itself: a POST to {ApiUrl}links with the token, nowhere else.
    ASSERT_FALSE(Server.requests().empty());
    const std::string Head = Server.requests()[0];
    EXPECT_TRUE(Head.starts_with("POST /api/v1/links HTTP/1.1\r\n")) << Head;
    EXPECT_NE(Head.find("\r\nAuthorization: Bearer secret-token-0123456789\r\n"), std::string::npos) << Head;
    EXPECT_NE(Head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << Head;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileApiTest,
    ::testing::Values(
        HostileApiCase{"NotJson", HttpAnswer("<html>hi</html>", 201), FailureCause::NoShortLink, nullptr},
        HostileApiCase{"JsonWithoutTheLink", HttpAnswer("{\"code\":\"x\"}", 201), FailureCause::NoShortLink,
                       nullptr},
        HostileApiCase{"LinkOnAnotherHost",
                       HttpAnswer("{\"code\":\"x\",\"shortUrl\":\"http://evil.example/x\"}", 201),
                       FailureCause::RefusedShortLink, nullptr},
        HostileApiCase{"LinkWithABidiControl",
                       HttpAnswer("{\"code\":\"x\",\"shortUrl\":\"http://s.kurzo.test/\xE2\x80\xAEx\"}", 201),
                       FailureCause::RefusedShortLink, nullptr},
        HostileApiCase{"ReasonWithInvisibleCharacters",
                       HttpAnswer("{\"error\":\"\xE2\x80\xAE\xE5\x9D\x8F\xE2\x80\x8B\\n\",\"status\":400}", 400),
                       FailureCause::HttpStatus, "<U+202E>坏<U+200B> "}),
    [](const ::testing::TestParamInfo<HostileApiCase> &Info) { return std::string(Info.param.name); });

// The token goes to the API's address only: a redirect is not followed.
TEST(ApiRedirectTest, TokenIsNotCarriedToWhereARedirectPoints)
{
    RawServer Elsewhere([](Connection &C) { C.send(HttpAnswer("{}", 201)); });
    RawServer Server([&Elsewhere](Connection &C) {
        C.send(HttpAnswer("", 308, "Location: " + Elsewhere.url("/steal") + "\r\n"));
    });
    KurzoTest::TempDir Dir;
    const std::string File = Dir.write("token", "secret-token-0123456789\n");
    ::chmod(File.c_str(), 0600);
    GetLinks::ServiceSettings S = GetLinks::ServiceSettings::BuiltIn();
    S.ApiUrl = Server.url("/api/v1/");
    S.ApiTokenFile = File;
    S.RunTimeoutSeconds = 5;
    const GetLinks::ShortLinkResult R = Make(S, u"https://example.com/");
    EXPECT_NE(R.outcome, ShortLinkOutcome::Found);
    EXPECT_EQ(R.lastFailure().httpStatus, 308);
    EXPECT_GT(Server.connections(), 0);
    EXPECT_EQ(Elsewhere.connections(), 0);
}

} // namespace
