#pragma once
// The short-link command without its window: up to MaxShortLinkAttempts share
// requests, stopping at the first answer that carries a short link.

#include "GetLinks.h"
#include "ServiceSettings.h"

#include <QString>

#include <functional>
#include <stop_token>

namespace GetLinks {

inline constexpr int MaxShortLinkAttempts = 101;

inline constexpr const char *EmptyInputMessage = "网址链接不可为空.";

enum class ShortLinkOutcome { Found, EmptyInput, AllAttemptsFailed, Cancelled };

struct ShortLinkResult {
    ShortLinkOutcome outcome = ShortLinkOutcome::AllAttemptsFailed;
    QString shortLink;  // set when outcome is Found
    int attempts = 0;   // share requests sent
};

QString BuildShareRequestUrl(const ServiceSettings &Settings, const QString &EncodedLongLink);

struct ShortLinkCallbacks {
    // Reads the long link; called before the first attempt and again before each one.
    std::function<QString()> readLongLink;
    // Told the attempt number (0 to 100) before each request; may be empty.
    std::function<void(int)> attemptStarted;
};

ShortLinkResult RunShortLinkCommand(const ServiceSettings &Settings,
                                    const ShortLinkCallbacks &Callbacks,
                                    std::stop_token Stop = {}, const FetchLimits &Limits = {});

} // namespace GetLinks
