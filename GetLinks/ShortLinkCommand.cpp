#include "ShortLinkCommand.h"

#include "CurlLibrary.h"
#include "LocaleText.h"

#include <algorithm>

namespace GetLinks {

namespace {

// Characters that must never reach a terminal or a label inside a link:
// controls, white space of any kind, and the invisible format characters
// that reorder or hide text.
bool IsUnsafeInLink(char16_t C)
{
    return C <= 0x20 || (C >= 0x7F && C <= 0xA0) || C == 0xAD || C == 0x1680 ||
           (C >= 0x2000 && C <= 0x200F) || (C >= 0x2028 && C <= 0x202F) ||
           (C >= 0x205F && C <= 0x206F) || C == 0x3000 || C == 0xFEFF ||
           (C >= 0xFFF9 && C <= 0xFFFB);
}

} // namespace

std::string BuildShareRequestUrl(const ServiceSettings &Settings, std::u16string_view EncodedLongLink)
{
    const std::string Scheme = Settings.ShareServiceScheme.empty() ? "http" : Settings.ShareServiceScheme;
    return Scheme + "://" + Settings.ShareServiceHost + "/index.php?c=share&a=index&title=&url=" +
           ToUtf8(EncodedLongLink) + "&appkey=" + Settings.ShareAppKey +
           "&site=&pic=&g_tk=" + Settings.ShareAntiForgeryValue;
}

bool IsAcceptedShortLink(std::u16string_view Candidate, const ServiceSettings &Settings,
                         std::string *Why)
{
    const auto Refuse = [Why](const char *Reason) {
        if (Why)
            *Why = Reason;
        return false;
    };
    if (Candidate.empty())
        return Refuse("no short link in the answer");
    if (std::any_of(Candidate.begin(), Candidate.end(), IsUnsafeInLink))
        return Refuse("the candidate holds control characters or white space");
    const std::string Text = ToUtf8(Candidate);
    if (Text.size() > MaxShortLinkBytes)
        return Refuse("the candidate is longer than 2 KiB");
    // Exactly ShortLinkHost as the whole authority, in the letter case given...
    std::string_view Rest = Text;
    if (Rest.starts_with("https://"))
        Rest.remove_prefix(8);
    else if (Rest.starts_with("http://"))
        Rest.remove_prefix(7);
    else
        return Refuse("the candidate is not an http or https address");
    const std::string &Host = Settings.ShortLinkHost;
    if (!Rest.starts_with(Host) ||
        (Rest.size() > Host.size() && Rest[Host.size()] != '/' && Rest[Host.size()] != '?' &&
         Rest[Host.size()] != '#'))
        return Refuse("the candidate is not an address on ShortLinkHost");
    // ...and libcurl's parser must read the same host and port out of it.
    const AddressParts Parts = ParseAddress(Text);
    if (!Parts.parsed || !Parts.user.empty())
        return Refuse("the candidate is not a well-formed address");
    const std::string Authority = Parts.port.empty() ? Parts.host : Parts.host + ":" + Parts.port;
    if (Authority != Host)
        return Refuse("the candidate is not an address on ShortLinkHost");
    return true;
}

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
    PageFetcher Fetcher(Limits);
    return RunShortLinkCommand(Fetcher, Settings, Callbacks, Stop);
}

ShortLinkResult RunShortLinkCommand(PageFetcher &Fetcher, const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks, std::stop_token Stop)
{
    ShortLinkResult Result;
    if (Callbacks.readLongLink().empty()) {
        Result.outcome = ShortLinkOutcome::EmptyInput;
        return Result;
    }
    Fetcher.forgetCookies();
    const Deadline Until =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, Settings.RunTimeoutSeconds));
    const auto EndStopped = [&] {
        const bool TimeIsUp = !Stop.stop_requested();
        Result.outcome = TimeIsUp ? ShortLinkOutcome::TimedOut : ShortLinkOutcome::Cancelled;
        if (Result.failures.empty() || Result.failures.back().cause != FailureCause::Stopped) {
            AttemptFailure F;
            F.cause = FailureCause::Stopped;
            F.detail = TimeIsUp ? "the run's time is up" : "stopped";
            Result.failures.push_back(F);
        }
        return Result;
    };
    for (int Attempt = 0; Attempt < MaxShortLinkAttempts; ++Attempt) {
        if (Stop.stop_requested() || std::chrono::steady_clock::now() >= Until)
            return EndStopped();
        if (Callbacks.attemptStarted)
            Callbacks.attemptStarted(Attempt);
        std::u16string Encoded;
        UrlEncodeText(Callbacks.readLongLink(), Encoded);
        FetchedPage Page = Fetcher.fetch(BuildShareRequestUrl(Settings, Encoded), Stop, Until);
        ++Result.attempts;
        if (Page.failure.cause == FailureCause::Stopped) {
            Result.failures.push_back(std::move(Page.failure));
            return EndStopped();
        }
        std::u16string Candidate;
        CutShortUrl(Page.text, Candidate);
        std::string Why;
        if (IsAcceptedShortLink(Candidate, Settings, &Why)) {
            Result.outcome = ShortLinkOutcome::Found;
            Result.shortLink = std::move(Candidate);
            return Result;
        }
        AttemptFailure Failure = std::move(Page.failure);
        if (Failure.cause == FailureCause::None) {
            Failure.cause = Candidate.empty() ? FailureCause::NoShortLink : FailureCause::RefusedShortLink;
            Failure.detail = Why;
            Failure.pageTitle = PageTitle(Page.text);
        }
        const bool Refused = Failure.cause == FailureCause::HttpStatus && IsRefusal(Failure.httpStatus);
        Result.failures.push_back(std::move(Failure));
        if (Refused) {
            Result.outcome = ShortLinkOutcome::Refused;
            return Result;
        }
    }
    Result.outcome = ShortLinkOutcome::AllAttemptsFailed;
    return Result;
}

} // namespace GetLinks
