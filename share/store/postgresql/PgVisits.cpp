#include "store/postgresql/PgVisits.h"

#include <map>
#include <tuple>

namespace KurzoShare::Pg {

// A total stops at MaxVisitCount (2^53 - 1) rather than overflow.
static_assert(MaxVisitCount == 9007199254740991, "the SQL below spells the bound out");
const char *const RecordVisitsSql =
    "WITH totals AS (UPDATE links SET visits = least(links.visits, 9007199254740991 - u.n) + u.n"
    "  FROM unnest($1::text[], $2::bigint[]) AS u(c, n) WHERE links.code = u.c RETURNING 1),"
    " facts AS (INSERT INTO visit_days (code, day, referrer, browser, system, device, country, visits)"
    "  SELECT * FROM unnest($3::text[], $4::bigint[], $5::text[], $6::text[], $7::text[], $8::text[], $9::text[],"
    "   $10::bigint[])"
    "  ON CONFLICT (code, day, referrer, browser, system, device, country)"
    "  DO UPDATE SET visits = visit_days.visits + excluded.visits RETURNING 1)"
    " SELECT (SELECT count(*) FROM totals), (SELECT count(*) FROM facts)";

const char *const VisitSummarySql =
    "WITH v AS (SELECT * FROM visit_days WHERE code = $1 AND day BETWEEN $2::bigint AND $3::bigint)"
    " (SELECT 'day', day::text, sum(visits) FROM v GROUP BY day ORDER BY day)"
    " UNION ALL (SELECT 'referrer', referrer, sum(visits) AS n FROM v WHERE referrer <> ''"
    "  GROUP BY referrer ORDER BY n DESC, referrer LIMIT $4::bigint)"
    " UNION ALL (SELECT 'country', country, sum(visits) AS n FROM v WHERE country <> ''"
    "  GROUP BY country ORDER BY n DESC, country LIMIT $4::bigint)"
    " UNION ALL (SELECT 'browser', browser, sum(visits) AS n FROM v WHERE browser <> ''"
    "  GROUP BY browser ORDER BY n DESC, browser LIMIT $4::bigint)"
    " UNION ALL (SELECT 'system', system, sum(visits) AS n FROM v WHERE system <> ''"
    "  GROUP BY system ORDER BY n DESC, system LIMIT $4::bigint)"
    " UNION ALL (SELECT 'device', device, sum(visits) AS n FROM v WHERE device <> ''"
    "  GROUP BY device ORDER BY n DESC, device LIMIT $4::bigint)";

const char *const VisitDaysSql =
    "SELECT code, day, sum(visits) FROM visit_days"
    " WHERE code = ANY($1::text[]) AND day BETWEEN $2::bigint AND $3::bigint"
    " GROUP BY code, day ORDER BY code, day";

const char *const VisitSchemaSql =
    "CREATE TABLE IF NOT EXISTS visit_days ("
    " code text NOT NULL, day bigint NOT NULL, referrer text NOT NULL, browser text NOT NULL,"
    " system text NOT NULL, device text NOT NULL, country text NOT NULL,"
    " visits bigint NOT NULL,"
    " PRIMARY KEY (code, day, referrer, browser, system, device, country))";

std::vector<std::string> RecordVisitsParams(const std::vector<std::pair<std::string, long long>> &Counts,
                                            const std::vector<VisitRow> &Rows)
{
    std::map<std::string, long long> totals;
    for (const auto &[code, visits] : Counts)
        totals[code] += visits;
    using Key = std::tuple<std::string, long long, std::string, std::string, std::string, std::string, std::string>;
    std::map<Key, long long> facts;
    for (const VisitRow &row : Rows) {
        const VisitFacts &f = row.facts;
        facts[Key{row.code, f.day, f.referrer, f.browser, f.system, f.device, f.country}] += row.visits;
    }
    std::vector<std::string> codes, counts;
    for (const auto &[code, visits] : totals) {
        codes.push_back(code);
        counts.push_back(std::to_string(visits));
    }
    std::vector<std::vector<std::string>> columns(8);
    for (const auto &[key, visits] : facts) {
        const auto &[code, day, referrer, browser, system, device, country] = key;
        columns[0].push_back(code);
        columns[1].push_back(std::to_string(day));
        columns[2].push_back(referrer);
        columns[3].push_back(browser);
        columns[4].push_back(system);
        columns[5].push_back(device);
        columns[6].push_back(country);
        columns[7].push_back(std::to_string(visits));
    }
    return {TextArray(codes),      PlainArray(counts),     TextArray(columns[0]), PlainArray(columns[1]),
            TextArray(columns[2]), TextArray(columns[3]),  TextArray(columns[4]), TextArray(columns[5]),
            TextArray(columns[6]), PlainArray(columns[7])};
}

VisitSummary SummaryOf(PGresult *Rows)
{
    VisitSummary summary;
    for (int row = 0; row < PQntuples(Rows); ++row) {
        const std::string kind = Text(Rows, row, 0);
        const long long visits = Int(Rows, row, 2);
        if (kind == "day") {
            summary.days.emplace_back(Int(Rows, row, 1), visits);
            summary.total += visits;
            continue;
        }
        VisitSummary::Top &top = kind == "referrer" ? summary.referrers
                                 : kind == "country" ? summary.countries
                                 : kind == "browser" ? summary.browsers
                                 : kind == "system"  ? summary.systems
                                                     : summary.devices;
        top.emplace_back(Text(Rows, row, 1), visits);
    }
    return summary;
}

VisitDaysByCode DaysOf(PGresult *Rows)
{
    VisitDaysByCode days;
    for (int row = 0; row < PQntuples(Rows); ++row)
        days[Text(Rows, row, 0)].emplace_back(Int(Rows, row, 1), Int(Rows, row, 2));
    return days;
}

} // namespace KurzoShare::Pg
