#pragma once
// The checks every new link passes, however it comes: made through the API
// or a page, or brought in by an import. One function, so that no way in
// takes a link another would refuse.

#include "request/HostVerdicts.h"
#include "request/ShareRequest.h"
#include "store/LinkStore.h"

#include <optional>
#include <string>

namespace KurzoShare::Web {

// Nothing when Link may be stored as a new link: its target (CheckLongLink),
// its code when it has one (as a chosen code), its tags, rules, creation time
// and visits. Now is the current unix time, for expiry.
std::optional<Refusal> CheckNewLink(const LinkRecord &Link, const ShareRules &Rules, long long Now);
// The same for many links under the same Rules: Known remembers each host's part.
std::optional<Refusal> CheckNewLink(const LinkRecord &Link, const ShareRules &Rules, long long Now,
                                        HostVerdicts &Known);

// The store's per-row check of an import, with the same rules (and one HostVerdicts for its rows).
RowCheck NewLinkRowCheck(ShareRules Rules);

class Domains;
// An imported row's domain, named as the export names it, made what the store keeps ("" the
// default's); why not, when it is not served here. With one domain the column changes nothing:
// every link is the default's, as before. With several, a name not served here is refused
// rather than moved onto another domain.
std::optional<std::string> PutOnItsDomain(LinkRecord &Record, const Domains &Names);

} // namespace KurzoShare::Web
