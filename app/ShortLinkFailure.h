#pragma once
// What the status bar says when a short-link run ends without a short link.

#include "ServiceSettings.h"
#include "ShortLinkCommand.h"

#include <QString>

// A sentence in Chinese with the cause of the last attempt (the answer's
// HTTP status and page title when there was an answer), then the answer's own
// reason and the setting to check, as the core found them; empty when the run
// found a link, had no link to send, or was cancelled.
QString ShortLinkFailureText(const GetLinks::ShortLinkResult &Result,
                             const GetLinks::ServiceSettings &Settings);
