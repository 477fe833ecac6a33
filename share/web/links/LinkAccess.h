#pragma once
// What a request may see and change of a link: the one decision that every
// route, page, preview, export and the visits API asks. A link's target is
// open to anyone unless a password guards it (the redirect gives it away
// otherwise); its rules, tags and changes are its owner's and admins';
// its statistics too, unless it is made public on purpose.

#include "store/LinkStore.h"
#include "web/accounts/Viewer.h"

#include <optional>

namespace KurzoShare::Web {

enum class LinkAction {
    ReadTarget, // the long link
    ReadRules,  // tags, expiry, visit limit, redirect status, query forwarding, why it is gone
    ReadStats,  // the visit count and the statistics
    Edit,
    Delete,
    Export,
};

// What the decision needs of a link, from a full record or from a link's summary.
struct LinkGuardFacts {
    std::optional<long long> owner;
    bool passwordProtected = false;
    bool publicStats = false;
};
LinkGuardFacts GuardFactsOf(const LinkRecord &Link);
LinkGuardFacts GuardFactsOf(const LinkInfo &Link);

// True when Who (nullopt: nobody) may do Action to the link.
bool MayDo(const std::optional<Viewer> &Who, const LinkGuardFacts &Link, LinkAction Action);

// Every action's verdict at once, for a page or a read that shows several parts.
struct LinkView {
    bool target = false, rules = false, stats = false, change = false;
};
LinkView ViewOf(const std::optional<Viewer> &Who, const LinkGuardFacts &Link);

} // namespace KurzoShare::Web
