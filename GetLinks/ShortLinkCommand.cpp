/*
 * Turns one long link into a short one by repeated requests to either the share page or, when
 * ApiUrl is set, the JSON API, and checks that each answer's link really sits on the expected
 * host. RunShortLinkCommand runs the loop: it reads the API token once, starts the run's deadline,
 * hooks progress reports into the fetcher's tick, then tries up to MaxShortLinkAttempts times.
 * Each attempt yields an AttemptOutcome; a failure gets the name of the setting to blame and is
 * kept in order in the result. The run ends at the first short link, at a stop or deadline, at a
 * refusing 4xx, or when the attempts run out.
 */
#include "ShortLinkCommand.h"

#include "ApiClient.h"
#include "CurlLibrary.h"
#include "LocaleText.h"
#include "RetryPause.h"

#include <algorithm>
#include <optional>

namespace GetLinks {

namespace {

// Why a candidate on another host is refused; the one refusal that a setting can mend.
constexpr const char *NotOnShortLinkHost = "不在 ShortLinkHost 上";

// Characters that must never reach a terminal or a label inside a link:
// controls, white space of any kind, and the invisible format characters
// that reorder or hide text.
bool IsUnsafeInLink(char16_t C)
{
    // The test is on single UTF-16 code units, so a character outside the basic plane is judged by
    // its surrogate halves, and none of them falls in these ranges.
    return C <= 0x20 || (C >= 0x7F && C <= 0xA0) || C == 0xAD || C == 0x1680 ||
           (C >= 0x2000 && C <= 0x200F) || (C >= 0x2028 && C <= 0x202F) ||
           (C >= 0x205F && C <= 0x206F) || C == 0x3000 || C == 0xFEFF ||
           (C >= 0xFFF9 && C <= 0xFFFB);
}

} // namespace

std::string BuildShareRequestUrl(const ServiceSettings &Settings, std::u16string_view EncodedLongLink)
{
    const std::string Scheme = Settings.ShareServiceScheme.empty() ? "http" : Settings.ShareServiceScheme;
    // Only the long link arrives already encoded; the app key and anti-forgery value are inserted
    // as they stand, and title, site and pic are always sent empty.
    return Scheme + "://" + Settings.ShareServiceHost + "/index.php?c=share&a=index&title=&url=" +
           ToUtf8(EncodedLongLink) + "&appkey=" + Settings.ShareAppKey +
           "&site=&pic=&g_tk=" + Settings.ShareAntiForgeryValue;
}

bool IsAcceptedShortLink(std::u16string_view Candidate, const ServiceSettings &Settings,
                         std::string *Why)
{
    // Writes the reason only when the caller asked for one, and always yields false, so each check
    // below can end with return Refuse(...).
    const auto Refuse = [Why](const char *Reason) {
        if (Why)
            *Why = Reason;
        return false;
    };
    if (Candidate.empty())
        return Refuse("应答中没有短网址");
    // Checked on code units before conversion, so no unsafe character reaches the UTF-8 text or
    // the length check.
    if (std::any_of(Candidate.begin(), Candidate.end(), IsUnsafeInLink))
        return Refuse("其中含有控制字符或空白");
    const std::string Text = ToUtf8(Candidate);
    // The limit is on UTF-8 bytes, not characters: 700 CJK characters take 2100 bytes and are
    // refused though they are far fewer than 2048 code units.
    if (Text.size() > MaxShortLinkBytes)
        return Refuse("长于 2 KiB");
    // Exactly ShortLinkHost as the whole authority, in the letter case given...
    std::string_view Rest = Text;
    if (Rest.starts_with("https://"))
        Rest.remove_prefix(8);
    else if (Rest.starts_with("http://"))
        Rest.remove_prefix(7);
    else
        return Refuse("不是 http 或 https 网址");
    const std::string &Host = Settings.ShortLinkHost;
    if (!Rest.starts_with(Host) ||
        (Rest.size() > Host.size() && Rest[Host.size()] != '/' && Rest[Host.size()] != '?' &&
         Rest[Host.size()] != '#'))
        return Refuse(NotOnShortLinkHost);
    // ...and libcurl's parser must read the same host and port out of it.
    const AddressParts Parts = ParseAddress(Text);
    // Any user part is refused even when the host matches, as is text that the parser cannot read.
    if (!Parts.parsed || !Parts.user.empty())
        return Refuse("不是格式正确的网址");
    // The port counts only when the parser found one, so a ShortLinkHost with a port matches only
    // a link that spells out that very port.
    const std::string Authority = Parts.port.empty() ? Parts.host : Parts.host + ":" + Parts.port;
    if (Authority != Host)
        return Refuse(NotOnShortLinkHost);
    return true;
}

// Every other 4xx ends the run, and 5xx or any other status is retried: 404 gives true, 429 false,
// 503 false.
bool IsRefusal(long HttpStatus)
{
    // 408 and 429 say "not now", 425 "too early": worth another try.
    return HttpStatus >= 400 && HttpStatus <= 499 && HttpStatus != 408 && HttpStatus != 425 &&
           HttpStatus != 429;
}

ShortLinkResult RunShortLinkCommand(const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks, std::stop_token Stop,
                                    const FetchLimits &Limits)
{
    // A fetcher of its own, so its connection and RetryPause last only for this one link.
    PageFetcher Fetcher(Limits);
    return RunShortLinkCommand(Fetcher, Settings, Callbacks, Stop);
}

namespace {

// What one attempt gave: a short link with its optional code and created flag, or a failure whose
// cause is not None.
struct AttemptOutcome {
    std::u16string shortLink, code; // set when it gave the short link
    std::optional<bool> created;    // the API's answer: made now or found stored
    AttemptFailure failure;
};

// The setting a person should look at for this failure, when one is to blame.
std::string SettingToBlame(const AttemptFailure &F, bool Api)
{
    // Yields the INI key to point at, or an empty string when no one setting is to blame;
    // HttpStatus alone goes on to the checks by status below.
    switch (F.cause) {
    case FailureCause::CouldNotConnect:
    case FailureCause::TimedOut:
        return Api ? "ApiUrl" : "ShareServiceHost";
    case FailureCause::RefusedShortLink:
        // Of all short-link refusals, only the host mismatch can be mended by a setting.
        return F.detail == NotOnShortLinkHost ? "ShortLinkHost" : "";
    case FailureCause::NotSent:
        return "ApiTokenFile";
    case FailureCause::HttpStatus:
        break;
    default:
        return {};
    }
    if (Api) {
        // 404 and 405: what a page that is not the API says to a POST.
        if (F.httpStatus == 404 || F.httpStatus == 405)
            return "ApiUrl";
        // 401 means the token was refused, so the token file is blamed.
        return F.httpStatus == 401 ? "ApiTokenFile" : "";
    }
    // The share page names the parameter it refuses.
    if (F.httpStatus == 403 && F.reason.find(u"appkey") != std::u16string::npos)
        return "ShareAppKey";
    if (F.httpStatus == 403 && F.reason.find(u"g_tk") != std::u16string::npos)
        return "ShareAntiForgeryValue";
    return F.httpStatus == 404 ? "ShareServiceHost" : "";
}

AttemptOutcome SharePageAttempt(PageFetcher &Fetcher, const ServiceSettings &Settings, std::u16string_view LongLink,
                         std::stop_token Stop, Deadline Until)
{
    AttemptOutcome Out;
    std::u16string Encoded;
    UrlEncodeText(LongLink, Encoded);
    // The stop token and the run's deadline are passed down, so a request in progress ends with
    // cause Stopped.
    FetchedPage Page = Fetcher.fetch(BuildShareRequestUrl(Settings, Encoded), Stop, Until);
    Out.failure = std::move(Page.failure);
    // A stopped fetch is not searched for a link.
    if (Out.failure.cause == FailureCause::Stopped)
        return Out;
    std::u16string Candidate;
    CutShortUrl(Page.text, Candidate);
    std::string Why;
    // The candidate is checked even when the fetch reported a failure; a page that still carries
    // an acceptable short link counts as success, and the failure is cleared.
    if (IsAcceptedShortLink(Candidate, Settings, &Why)) {
        Out.failure = {};
        Out.shortLink = std::move(Candidate);
        return Out;
    }
    // A failure from the fetch itself is kept as it is; only a successful fetch without an
    // acceptable link is turned into NoShortLink or RefusedShortLink, with the page's title and
    // reason.
    if (Out.failure.cause == FailureCause::None) {
        Out.failure.cause = Candidate.empty() ? FailureCause::NoShortLink : FailureCause::RefusedShortLink;
        Out.failure.detail = Why;
        Out.failure.pageTitle = PageTitle(Page.text);
        Out.failure.reason = PageReason(Page.text);
    }
    return Out;
}

// The API's short link is on ShortLinkHost or on the API's own host.
bool IsAcceptedApiLink(std::u16string_view Link, const ServiceSettings &Settings, std::string *Why)
{
    if (IsAcceptedShortLink(Link, Settings, Why))
        return true;
    // The second try uses a copy of the settings whose ShortLinkHost is the API's host, with the
    // port when the address has one.
    const AddressParts Api = ParseAddress(Settings.ApiUrl);
    ServiceSettings OnApiHost = Settings;
    OnApiHost.ShortLinkHost = Api.port.empty() ? Api.host : Api.host + ":" + Api.port;
    // When ApiUrl cannot be parsed the link is refused and Why keeps the reason from the first
    // check.
    return Api.parsed && IsAcceptedShortLink(Link, OnApiHost, Why);
}

AttemptOutcome ApiAttempt(PageFetcher &Fetcher, const ServiceSettings &Settings, const std::string &Token,
                   std::u16string_view LongLink, std::u16string_view Alias, std::stop_token Stop,
                   Deadline Until)
{
    AttemptOutcome Out;
    ApiAnswer Answer = CreateApiLink(Fetcher, Settings, Token, LongLink, Alias, Stop, Until);
    Out.failure = std::move(Answer.failure);
    std::string Why;
    // The link is checked only on an answer without failure; a refused link keeps the API's
    // failure fields and only changes cause and detail.
    if (Out.failure.cause == FailureCause::None) {
        if (IsAcceptedApiLink(Answer.link.shortUrl, Settings, &Why)) {
            Out.shortLink = std::move(Answer.link.shortUrl);
            Out.code = std::move(Answer.link.code);
            Out.created = Answer.link.created;
        } else {
            Out.failure.cause = FailureCause::RefusedShortLink;
            Out.failure.detail = Why;
        }
    }
    return Out;
}

void Report(const ShortLinkCallbacks &Callbacks, int Attempt, Deadline Until, int RunTimeoutSeconds,
            const RetryPause &Pause)
{
    if (!Callbacks.progress)
        return;
    using std::chrono::milliseconds;
    const auto Now = std::chrono::steady_clock::now();
    RunProgress P;
    // Attempts are counted from 0 in the loop but shown from 1.
    P.attempt = Attempt + 1;
    P.runTimeoutSeconds = RunTimeoutSeconds;
    // Both times are clamped at zero, so a deadline already passed or a pause already over shows 0
    // ms.
    P.timeLeft = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(Until - Now));
    P.waiting = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(Pause.heldUntil() - Now));
    Callbacks.progress(P);
}

// The run ended by the caller's stop or its own time-out.
ShortLinkResult &EndStopped(ShortLinkResult &Result, const std::stop_token &Stop)
{
    // A stop not asked for by the caller can only be the run's deadline.
    const bool TimeIsUp = !Stop.stop_requested();
    Result.outcome = TimeIsUp ? ShortLinkOutcome::TimedOut : ShortLinkOutcome::Cancelled;
    // An attempt that ended Stopped has already pushed its own failure, so no second Stopped entry
    // is added.
    if (Result.failures.empty() || Result.failures.back().cause != FailureCause::Stopped) {
        AttemptFailure F;
        F.cause = FailureCause::Stopped;
        F.detail = TimeIsUp ? "the run's time is up" : "stopped";
        Result.failures.push_back(F);
    }
    return Result;
}

// The API's token, read once a run; a failure that ends the run when it can't be used.
std::optional<AttemptFailure> ReadToken(const ServiceSettings &Settings, ApiTokenRead &Token)
{
    // An empty token means failure; the run ends with its problem text and ApiTokenFile as the
    // setting to look at.
    Token = ReadApiToken(Settings.ApiTokenFile);
    if (!Token.token.empty())
        return std::nullopt;
    AttemptFailure F;
    F.cause = FailureCause::NotSent;
    F.reason = FromUtf8(Token.problem);
    F.settingsKey = "ApiTokenFile";
    return F;
}

} // namespace

ShortLinkResult RunShortLinkCommand(PageFetcher &Fetcher, const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks, std::stop_token Stop)
{
    ShortLinkResult Result;
    // The long link is read once here only to test for empty input, and read again before each
    // attempt.
    if (Callbacks.readLongLink().empty()) {
        Result.outcome = ShortLinkOutcome::EmptyInput;
        return Result;
    }
    const bool Api = !Settings.ApiUrl.empty();
    ApiTokenRead Token;
    if (Api) {
        // The token is read before the deadline starts, so a bad token file ends the run as
        // Refused with no request sent and attempts at 0.
        if (auto Failure = ReadToken(Settings, Token)) {
            Result.failures.push_back(std::move(*Failure));
            Result.outcome = ShortLinkOutcome::Refused;
            return Result;
        }
    }
    Fetcher.forgetCookies();
    // A RunTimeoutSeconds of zero or less is raised to 1 second.
    const int RunSeconds = std::max(1, Settings.RunTimeoutSeconds);
    const Deadline Until = std::chrono::steady_clock::now() + std::chrono::seconds(RunSeconds);
    int Current = 0;
    const RetryPause &Pause = *Fetcher.retryPause();
    // The tick captures Current by reference, so reports made while a request waits show the
    // attempt under way.
    Fetcher.setTick([&] { Report(Callbacks, Current, Until, RunSeconds, Pause); });
    // Clears the tick on every return, so a fetcher kept across a batch never calls into this
    // finished run's locals.
    struct Untick {
        PageFetcher &fetcher;
        ~Untick() { fetcher.setTick({}); }
    } ClearTick{Fetcher};
    for (int Attempt = 0; Attempt < MaxShortLinkAttempts; ++Attempt) {
        // Checked before each attempt; time running out between attempts ends the run as TimedOut.
        if (Stop.stop_requested() || std::chrono::steady_clock::now() >= Until)
            return EndStopped(Result, Stop);
        Current = Attempt;
        if (Callbacks.attemptStarted)
            Callbacks.attemptStarted(Attempt);
        Report(Callbacks, Attempt, Until, RunSeconds, Pause);
        // Read anew each time, so a changed input is used by the next attempt.
        const std::u16string LongLink = Callbacks.readLongLink();
        AttemptOutcome Tried =
            Api ? ApiAttempt(Fetcher, Settings, Token.token, LongLink,
                             Callbacks.readAlias ? Callbacks.readAlias() : std::u16string(), Stop, Until)
                : SharePageAttempt(Fetcher, Settings, LongLink, Stop, Until);
        // A request held back past the run's time was never sent.
        if (!(Tried.failure.cause == FailureCause::Stopped && Tried.failure.retryAfterSeconds > 0))
            ++Result.attempts;
        // A stop ends the whole run at once; no further attempt starts.
        if (Tried.failure.cause == FailureCause::Stopped) {
            Result.failures.push_back(std::move(Tried.failure));
            return EndStopped(Result, Stop);
        }
        if (Tried.failure.cause == FailureCause::None) {
            Result.outcome = ShortLinkOutcome::Found;
            Result.shortLink = std::move(Tried.shortLink);
            Result.code = std::move(Tried.code);
            Result.created = Tried.created;
            return Result;
        }
        AttemptFailure &Failure = Tried.failure;
        // The blamed setting is worked out here, so every failure kept in the result carries its
        // settings key.
        Failure.settingsKey = SettingToBlame(Failure, Api);
        // Only an HTTP status can be a refusal; connection failures, time-outs and refused links
        // go on to the next attempt.
        const bool Refused = Failure.cause == FailureCause::HttpStatus && IsRefusal(Failure.httpStatus);
        Result.failures.push_back(std::move(Failure));
        if (Refused) {
            Result.outcome = ShortLinkOutcome::Refused;
            return Result;
        }
    }
    // Reached only after MaxShortLinkAttempts failures, none of them a stop or a refusal.
    Result.outcome = ShortLinkOutcome::AllAttemptsFailed;
    return Result;
}

} // namespace GetLinks
