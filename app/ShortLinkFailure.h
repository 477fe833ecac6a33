#pragma once
// What the status bar says when a short-link run ends without a short link.

#include "ShortLinkCommand.h"

#include <QString>

// A sentence in Chinese naming the cause of the last attempt; empty when the
// run was cancelled or found a link.
QString ShortLinkFailureText(const GetLinks::ShortLinkResult &Result);
