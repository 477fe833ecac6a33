#pragma once
// Handing an address to the user's browser.

#include <QString>

// Opens Text when it is an http or https address with a host, parsed
// tolerantly (a cut short link may carry a space, a quote or a stray "%"
// that strict parsing refuses). False when it is not one or nothing took it.
bool OpenWebAddress(const QString &Text);
