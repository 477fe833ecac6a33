#include "web/LinkJson.h"

#include "web/WebPage.h"

#include <chrono>

namespace KurzoShare::Web {

using nlohmann::json;

long long NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string_view> GoneReason(const LinkRules &Rules, long long Visits, long long Now)
{
    if (Rules.expiresAt && Now >= *Rules.expiresAt)
        return "expired";
    if (Rules.maxVisits && Visits >= *Rules.maxVisits)
        return "visitLimit";
    return std::nullopt;
}

json LinkRecordJson(const LinkRecord &Link, const std::string &Base, long long Visits, long long Now)
{
    const LinkRules &rules = Link.rules;
    json out{{"code", Link.code},
             {"shortUrl", Base + "/" + Link.code},
             {"longUrl", Link.longLink},
             {"createdAt", IsoTime(Link.createdAt)},
             {"visits", Visits},
             {"tags", Link.tags},
             {"expiresAt", rules.expiresAt ? json(IsoTime(*rules.expiresAt)) : json(nullptr)},
             {"maxVisits", rules.maxVisits ? json(*rules.maxVisits) : json(nullptr)},
             {"passwordProtected", !rules.passwordHash.empty()},
             {"redirectStatus", rules.redirectStatus},
             {"forwardQuery", rules.forwardQuery},
             {"domain", Link.domain.empty() ? json(nullptr) : json(Link.domain)}};
    const auto gone = GoneReason(rules, Visits, Now);
    out["gone"] = gone ? json(*gone) : json(nullptr);
    return out;
}

json LinkRecordJson(const LinkRecord &Link, const Domains &Names, long long Visits, long long Now)
{
    json out = LinkRecordJson(Link, Names.BaseOf(Link.domain), Visits, Now);
    out["domain"] = Names.NameOf(Link.domain);
    return out;
}

} // namespace KurzoShare::Web
