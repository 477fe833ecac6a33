/*
 * Builds the share request address and runs the short-link command. It sends up to
 * MaxShortLinkAttempts requests and stops at the first candidate that contains the short-link
 * host, at a stop request, or when the attempts run out.
 */
#include "ShortLinkCommand.h"

namespace GetLinks {

QString BuildShareRequestUrl(const ServiceSettings &Settings, const QString &EncodedLongLink)
{
    // EncodedLongLink is inserted as is, so it must already be query-encoded; title, site and pic
    // are sent empty, and the scheme is always http.
    return QStringLiteral("http://") + Settings.ShareServiceHost +
           QStringLiteral("/index.php?c=share&a=index&title=&url=") + EncodedLongLink +
           QStringLiteral("&appkey=") + Settings.ShareAppKey +
           QStringLiteral("&site=&pic=&g_tk=") + Settings.ShareAntiForgeryValue;
}

ShortLinkResult RunShortLinkCommand(const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks, std::stop_token Stop,
                                    const FetchLimits &Limits)
{
    ShortLinkResult Result;
    // An empty link ends with EmptyInput and zero attempts, before any request is sent.
    if (Callbacks.readLongLink().isEmpty()) {
        Result.outcome = ShortLinkOutcome::EmptyInput;
        return Result;
    }
    for (int Attempt = 0; Attempt < MaxShortLinkAttempts; ++Attempt) {
        if (Stop.stop_requested()) {
            Result.outcome = ShortLinkOutcome::Cancelled;
            return Result;
        }
        if (Callbacks.attemptStarted)
            Callbacks.attemptStarted(Attempt);
        QString Encoded;
        // The link is read again for each attempt, so a changed link is used by the next request.
        UrlEncodeText(Callbacks.readLongLink(), Encoded);
        QString Candidate;
        ExtractShortUrl(BuildShareRequestUrl(Settings, Encoded), Candidate, Stop, Limits);
        ++Result.attempts;
        // A case-sensitive substring test, so the host may appear anywhere in the candidate.
        if (Candidate.contains(Settings.ShortLinkHost, Qt::CaseSensitive)) {
            Result.outcome = ShortLinkOutcome::Found;
            Result.shortLink = Candidate;
            return Result;
        }
    }
    // A stop that arrived during the last fetch gives Cancelled rather than AllAttemptsFailed.
    Result.outcome = Stop.stop_requested() ? ShortLinkOutcome::Cancelled
                                           : ShortLinkOutcome::AllAttemptsFailed;
    return Result;
}

} // namespace GetLinks
