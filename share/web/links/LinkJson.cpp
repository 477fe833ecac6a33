/*
 * Turns a stored link into the JSON object that API reads return. FillLinkRecordJson writes every
 * key from the record, its rules and the visit count. The Domains overload then puts in the
 * domain's shown name, and LinkJsonFor removes the keys the viewer's LinkView does not allow.
 * GoneReason decides the "gone" key from the same Visits and Now the caller passes.
 */
#include "web/links/LinkJson.h"

#include "web/links/LinkAccess.h"
#include "web/reply/WebPage.h"

#include <chrono>

namespace KurzoShare::Web {

using nlohmann::json;


std::optional<std::string_view> GoneReason(const LinkRules &Rules, long long Visits, long long Now)
{
    // Expiry is checked before the visit limit, so a link past both reports "expired". At Now
    // equal to expiresAt the link already counts as gone.
    if (Rules.expiresAt && Now >= *Rules.expiresAt)
        return "expired";
    // With maxVisits 5, the link reports "visitLimit" as soon as Visits reaches 5.
    if (Rules.maxVisits && Visits >= *Rules.maxVisits)
        return "visitLimit";
    return std::nullopt;
}

void FillLinkRecordJson(json &Out, const LinkRecord &Link, const std::string &Base, long long Visits, long long Now)
{
    const LinkRules &rules = Link.rules;
    // Assigned field by field, so that an object filled before keeps its keys and nodes.
    Out["code"] = Link.code;
    Out["shortUrl"] = Base + "/" + Link.code;
    Out["longUrl"] = Link.longLink;
    Out["createdAt"] = IsoTime(Link.createdAt);
    Out["visits"] = Visits;
    Out["tags"] = Link.tags;
    Out["expiresAt"] = rules.expiresAt ? json(IsoTime(*rules.expiresAt)) : json(nullptr);
    Out["maxVisits"] = rules.maxVisits ? json(*rules.maxVisits) : json(nullptr);
    Out["passwordProtected"] = !rules.passwordHash.empty();
    Out["redirectStatus"] = rules.redirectStatus;
    Out["forwardQuery"] = rules.forwardQuery;
    Out["domain"] = Link.domain.empty() ? json(nullptr) : json(Link.domain);
    Out["publicStats"] = Link.publicStats;
    Out["title"] = Link.title.empty() ? json(nullptr) : json(Link.title);
    Out["description"] = Link.description.empty() ? json(nullptr) : json(Link.description);
    const auto gone = GoneReason(rules, Visits, Now);
    Out["gone"] = gone ? json(*gone) : json(nullptr);
    // Given back as they were given: the texts were checked JSON when stored.
    const auto &rulesText = rules.routing.RulesText(), &splitText = rules.routing.SplitText();
    // An empty routing text yields an empty array without parsing anything.
    Out["rules"] = rulesText.empty() ? json::array() : json::parse(rulesText, nullptr, false);
    Out["split"] = splitText.empty() ? json::array() : json::parse(splitText, nullptr, false);
}

json LinkRecordJson(const LinkRecord &Link, const std::string &Base, long long Visits, long long Now)
{
    json out = json::object();
    FillLinkRecordJson(out, Link, Base, Visits, Now);
    return out;
}

json LinkRecordJson(const LinkRecord &Link, const Domains &Names, long long Visits, long long Now)
{
    // BaseOf picks the short links' base for the link's stored domain. NameOf then replaces the
    // "domain" value that was set from the stored text.
    json out = LinkRecordJson(Link, Names.BaseOf(Link.domain), Visits, Now);
    out["domain"] = Names.NameOf(Link.domain);
    return out;
}

json LinkJsonFor(const LinkRecord &Link, const Domains &Names, long long Visits, long long Now, const LinkView &View)
{
    json out = LinkRecordJson(Link, Names, Visits, Now);
    // The target's page tells of the target.
    if (!View.target)
        for (const char *target : {"longUrl", "rules", "split", "title", "description"})
            out.erase(target);
    if (!View.stats)
        out.erase("visits");
    if (!View.rules)
        for (const char *rule : {"tags", "expiresAt", "maxVisits", "redirectStatus", "forwardQuery", "gone", "rules", "split"})
            out.erase(rule);
    return out;
}

} // namespace KurzoShare::Web
