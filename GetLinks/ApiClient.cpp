// The JSON API client. The token goes only into the Authorization header of
// the request that needs it; it is never copied into a failure or a message.
#include "ApiClient.h"

#include "LocaleText.h"
#include "SafeText.h"

#include <nlohmann/json.hpp>

namespace GetLinks {

namespace {

using nlohmann::json;

// A text field of an answer, bounded and safe to show; empty when absent.
std::u16string Field(const json &Object, const char *Name, std::size_t Max = 2048)
{
    const auto It = Object.find(Name);
    if (It == Object.end() || !It->is_string())
        return {};
    std::u16string Text = FromUtf8(It->get_ref<const std::string &>());
    if (Text.size() > Max)
        Text.resize(Max);
    return Text;
}

// The answer's body as a JSON object, or a discarded value.
json ParseObject(const std::string &Bytes)
{
    json Parsed = json::parse(Bytes, nullptr, false);
    if (!Parsed.is_discarded() && !Parsed.is_object())
        return json(json::value_t::discarded);
    return Parsed;
}

ApiAnswer Interpret(FetchedPage &&Page)
{
    ApiAnswer Answer;
    Answer.failure = std::move(Page.failure);
    AttemptFailure &F = Answer.failure;
    if (F.cause != FailureCause::None && F.cause != FailureCause::HttpStatus)
        return Answer;
    const json Body = ParseObject(Page.bytes);
    if (F.cause == FailureCause::HttpStatus) {
        // {"error": REASON, "status": N}: the service's own words.
        if (!Body.is_discarded()) {
            std::u16string Reason = Field(Body, "error", MaxReasonUnits);
            for (char16_t &C : Reason)
                C = C == u'\n' || C == u'\r' || C == u'\t' ? u' ' : C;
            F.reason = ShownEscaped(Reason);
        }
        return Answer;
    }
    ApiLink &Link = Answer.link;
    if (!Body.is_discarded()) {
        Link.code = Field(Body, "code", 64);
        Link.shortUrl = Field(Body, "shortUrl");
        Link.longUrl = Field(Body, "longUrl", 16 * 1024);
        Link.createdAt = Field(Body, "createdAt", 64);
        if (const auto V = Body.find("visits"); V != Body.end() && V->is_number_integer())
            Link.visits = V->get<long long>();
        if (const auto C = Body.find("created"); C != Body.end() && C->is_boolean())
            Link.created = C->get<bool>();
    }
    if (Link.code.empty() || Link.shortUrl.empty()) {
        F.cause = FailureCause::NoShortLink;
        F.detail = Body.is_discarded() ? "应答不是 JSON 对象" : "应答中没有 code 或 shortUrl";
    }
    return Answer;
}

} // namespace

ApiAnswer CreateApiLink(PageFetcher &Fetcher, const ServiceSettings &Settings, const std::string &Token,
                        std::u16string_view LongLink, std::u16string_view Alias, std::stop_token Stop,
                        Deadline Until)
{
    json Body{{"url", ToUtf8(LongLink)}};
    if (!Alias.empty())
        Body["alias"] = ToUtf8(Alias);
    HttpRequestParts Request;
    Request.method = "POST";
    // "Expect:" drops libcurl's 100-continue wait, a second for a long link.
    Request.headers = {"Content-Type: application/json", "Accept: application/json", "Expect:",
                       "Authorization: Bearer " + Token};
    Request.body = Body.dump(-1, ' ', false, json::error_handler_t::replace);
    return Interpret(Fetcher.send(Settings.ApiUrl + "links", Request, Stop, Until));
}

ApiAnswer ReadApiLink(const ServiceSettings &Settings, std::u16string_view Code, std::stop_token Stop,
                      const FetchLimits &Limits)
{
    ApiAnswer Answer;
    std::u16string Encoded;
    UrlEncodeText(Code, Encoded);
    if (Code.empty() || Settings.ApiUrl.empty()) {
        Answer.failure.cause = FailureCause::NotSent;
        Answer.failure.settingsKey = Settings.ApiUrl.empty() ? "ApiUrl" : "";
        Answer.failure.reason = Code.empty() ? u"没有给出短码。" : u"没有设置 API 地址（ApiUrl）。";
        return Answer;
    }
    PageFetcher Fetcher(Limits);
    HttpRequestParts Request;
    Request.headers = {"Accept: application/json"};
    // With the token the link's owner (or an admin) reads all of it; without, only its public face.
    if (!Settings.ApiTokenFile.empty())
        if (const ApiTokenRead Token = ReadApiToken(Settings.ApiTokenFile); !Token.token.empty())
            Request.headers.push_back("Authorization: Bearer " + Token.token);
    Answer = Interpret(Fetcher.send(Settings.ApiUrl + "links/" + ToUtf8(Encoded), Request, Stop));
    if (Answer.failure.cause == FailureCause::CouldNotConnect || Answer.failure.cause == FailureCause::TimedOut)
        Answer.failure.settingsKey = "ApiUrl";
    return Answer;
}

} // namespace GetLinks
