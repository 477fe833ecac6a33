#include "store/postgresql/PgShortenBatch.h"

#include "request/ShortCode.h"
#include "store/postgresql/PgOutbox.h"

#include <map>

namespace KurzoShare::Pg {
namespace {

constexpr int MaxCodeTries = 32;

// A batch of new links in one statement, and so in one transaction and one
// round trip: the links found already, and the rest inserted with the codes
// drawn for them. The digests go in as one array, so that the plan is index
// look-ups whatever the table's size. Rows go in in the caller's (sorted)
// order, so two instances inserting the same links wait for each other in
// one order and cannot deadlock. A link another instance is inserting at
// the same moment is waited for and then left out; the next round, with a
// fresh snapshot, finds its row. A link without a code ('') is only looked up.
// A code is claimed in codes_taken first, folded to lower case, so that one
// given out before (or deleted, or differing only in case) is drawn again.
constexpr const char *ShortenLinks =
    "WITH input AS (SELECT u.l, u.c, u.n FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS u(l, c, n)),"
    " found AS (SELECT long_url, code, created_at FROM links"
    "  WHERE md5(long_url) = ANY (ARRAY(SELECT md5(l) FROM input)) AND long_url = ANY ($1::text[]) AND NOT alias"
    "  AND domain = ''),"
    " fresh AS (SELECT l, c, n FROM (SELECT l, c, n, row_number() OVER (PARTITION BY lower(c) ORDER BY n) AS k"
    "  FROM input WHERE c <> '' AND l NOT IN (SELECT long_url FROM found)) AS f WHERE k = 1),"
    " claimed AS (INSERT INTO codes_taken (folded) SELECT lower(c) FROM fresh ORDER BY n"
    "  ON CONFLICT DO NOTHING RETURNING folded),"
    " made AS (INSERT INTO links (code, long_url, created_at)"
    "  SELECT c, l, $3::bigint FROM fresh WHERE lower(c) IN (SELECT folded FROM claimed) ORDER BY n"
    "  ON CONFLICT DO NOTHING RETURNING long_url, code, created_at)"
    " SELECT long_url, code, created_at, false FROM found"
    " UNION ALL SELECT long_url, code, created_at, true FROM made";
constexpr const char *InsertAlias =
    "WITH claimed AS (INSERT INTO codes_taken (folded) VALUES (lower($1)) ON CONFLICT DO NOTHING RETURNING folded)"
    " INSERT INTO links (code, long_url, created_at, alias) SELECT $1, $2, $3::bigint, true FROM claimed"
    " ON CONFLICT DO NOTHING RETURNING created_at";
constexpr const char *LinkOfCode = "SELECT long_url, created_at FROM links WHERE code = $1";

std::optional<StoreError> ShortenRounds(Connection &Conn, const CodeSource &Codes, const std::vector<ShortenJob> &Links,
                                        std::vector<ShortenResult> &Results);

} // namespace

// The batch's links, a statement (and so a transaction) per round: the
// first stores nearly all, later ones only links that met a taken code or
// another instance's insert. On any error the whole batch is answered as
// failed, so that no code that might not be stored is ever given out.
std::optional<StoreError> ShortenBatch(Connection &Conn, const CodeSource &Codes, const std::vector<ShortenJob> &Links,
                                       std::vector<ShortenResult> &Results)
{
    // With a webhook that hears of new links, the rounds and the events are one transaction.
    auto wanted = HookKindsWanted(Conn);
    if (auto *error = std::get_if<StoreError>(&wanted))
        return *error;
    if (!(std::get<int>(wanted) & HookLinkCreated))
        return ShortenRounds(Conn, Codes, Links, Results);
    if (auto begun = Conn.Run("BEGIN"); auto *error = std::get_if<StoreError>(&begun))
        return *error;
    auto failure = ShortenRounds(Conn, Codes, Links, Results);
    for (std::size_t i = 0; i < Results.size() && !failure; ++i)
        if (const auto *made = std::get_if<Shortened>(&Results[i]); made && made->created) {
            LinkRecord record;
            record.code = made->code;
            record.longLink = Links[i].longLink;
            record.createdAt = made->createdAt;
            record.alias = Links[i].alias.has_value();
            failure = WriteLinkEvent(Conn, HookLinkCreated, record);
        }
    if (!failure)
        if (auto committed = Conn.Run("COMMIT"); auto *error = std::get_if<StoreError>(&committed))
            failure = *error;
    if (failure && !Conn.Broken())
        Conn.Run("ROLLBACK");
    return failure;
}

namespace {

std::optional<StoreError> ShortenRounds(Connection &Conn, const CodeSource &Codes, const std::vector<ShortenJob> &Links,
                                        std::vector<ShortenResult> &Results)
{
    const long long now = NowSeconds();
    Results.assign(Links.size(), StoreError{"not stored"});

    // Plain links: each distinct one once, in sorted order.
    std::map<std::string, std::vector<std::size_t>> pending;
    for (std::size_t i = 0; i < Links.size(); ++i)
        if (!Links[i].alias)
            pending[Links[i].longLink].push_back(i);
    const auto answer = [&](const std::string &Link, const ShortenResult &Result) {
        if (const auto waiting = pending.find(Link); waiting != pending.end()) {
            for (const std::size_t i : waiting->second)
                Results[i] = Result;
            pending.erase(waiting);
        }
    };
    for (int round = 0; round < MaxCodeTries && !pending.empty(); ++round) {
        std::vector<std::string> links, codes, uncoded;
        for (const auto &entry : pending) {
            auto code = Codes();
            if (!code || !IsShortCode(*code)) {
                uncoded.push_back(entry.first);
                code.emplace();
            }
            links.push_back(entry.first);
            codes.push_back(std::move(*code));
        }
        auto stored = Conn.Run(ShortenLinks, {Pg::TextArray(links), Pg::TextArray(codes), std::to_string(now)});
        if (auto *error = std::get_if<StoreError>(&stored))
            return *error;
        PGresult *rows = std::get<Pg::ResultPtr>(stored).get();
        for (int row = 0; row < PQntuples(rows); ++row)
            answer(Pg::Text(rows, row, 0), Shortened{Pg::Text(rows, row, 1), std::string_view(PQgetvalue(rows, row, 3)) == "t",
                                                     Pg::Int(rows, row, 2)});
        for (const auto &link : uncoded)
            answer(link, StoreError{"no random code"});
    }
    for (auto &[link, waiting] : pending)
        for (const std::size_t i : waiting)
            Results[i] = StoreError{"no free code"};

    for (std::size_t i = 0; i < Links.size(); ++i) {
        if (!Links[i].alias)
            continue;
        const std::string &alias = *Links[i].alias;
        auto inserted = Conn.Run(InsertAlias, {alias, Links[i].longLink, std::to_string(now)});
        if (auto *error = std::get_if<StoreError>(&inserted))
            return *error;
        if (PQntuples(std::get<Pg::ResultPtr>(inserted).get()) == 1) {
            Results[i] = Shortened{alias, true, now};
            continue;
        }
        auto owner = Conn.Run(LinkOfCode, {alias});
        if (auto *error = std::get_if<StoreError>(&owner))
            return *error;
        PGresult *rows = std::get<Pg::ResultPtr>(owner).get();
        if (PQntuples(rows) == 1 && Pg::Text(rows, 0, 0) == Links[i].longLink)
            Results[i] = Shortened{alias, false, Pg::Int(rows, 0, 1)};
        else
            Results[i] = AliasTaken{};
    }
    return std::nullopt;
}

} // namespace

} // namespace KurzoShare::Pg
