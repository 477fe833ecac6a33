#pragma once
// A link as every API read gives it (and the export's NDJSON lines): today's
// fields, the rules, and why it no longer redirects when it does not.

#include "request/TimeText.h"
#include "store/LinkStore.h"
#include "web/links/Domains.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

// "expired" or "visitLimit" when the link answers 410; nothing while it redirects.
std::optional<std::string_view> GoneReason(const LinkRules &Rules, long long Visits, long long Now);

// Base is the short links' "http://HOST:PORT"; Visits the count to show.
nlohmann::json LinkRecordJson(const LinkRecord &Link, const std::string &Base, long long Visits, long long Now);
// The same into Out, an object; one object refilled for many links costs fewer allocations.
void FillLinkRecordJson(nlohmann::json &Out, const LinkRecord &Link, const std::string &Base, long long Visits,
                        long long Now);

// The same, its short link and "domain" those of the domain it is on.
nlohmann::json LinkRecordJson(const LinkRecord &Link, const Domains &Names, long long Visits, long long Now);

// The link as Who may see it (see LinkAccess.h): the fields it may not read are left out.
nlohmann::json LinkJsonFor(const LinkRecord &Link, const Domains &Names, long long Visits, long long Now,
                           const struct LinkView &View);


} // namespace KurzoShare::Web
