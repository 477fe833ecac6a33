#pragma once
// What a request may see and change of a link: the one decision that every
// route, page, preview, export and the visits API asks. A link's target is
// open to anyone unless a password guards it (the redirect gives it away
// otherwise); its rules, tags and changes are its owner's and admins';
// its statistics too, unless it is made public on purpose. A key does no
// more than its scopes and its one domain allow, whatever its account may.

#include "store/LinkStore.h"
#include "web/accounts/Viewer.h"

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

enum class LinkAction {
    ReadTarget, // the long link
    ReadRules,  // tags, expiry, visit limit, redirect status, query forwarding, why it is gone
    ReadStats,  // the visit count and the statistics
    Edit,
    Delete,
    Export,
    Create,     // a new link
};

// The scope a key needs for Action.
Scope ScopeFor(LinkAction Action);
// The scope Who's key lacks to do Action to any link at all (nobody lacks none: what nobody
// may do is each link's to say).
std::optional<Scope> MissingScope(const std::optional<Viewer> &Who, LinkAction Action);
// True when Who's key is held to another domain than Domain (a link's, as links store it).
bool OutsideDomain(const std::optional<Viewer> &Who, std::string_view Domain);

// What the decision needs of a link, from a full record or from a link's summary.
struct LinkGuardFacts {
    std::optional<long long> owner;
    bool passwordProtected = false;
    bool publicStats = false;
    std::string domain; // "" = the service's own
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
