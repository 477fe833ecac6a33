#pragma once
// "/links": the signed-in viewer's links as a table, a page at a time: sorted
// by the header's links, filtered by text, tag, state and (admins) owner, with
// the total, each row's badges and visits of the last days, and a selection
// for work on many links at once (confirmed on a page of its own).

#include "web/reply/WebPage.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::string_view LinksPagePath = "/links";
// Days a row's line shows, today included.
inline constexpr long long SparklineDays = 30;
inline constexpr std::size_t LinksPageSize = 20;

// The list as its address asks for it: every value as given, checked where it is used.
struct LinksAsk {
    std::string q, tag, state, owner, sort; // sort: "" (newest), "visits" or "code"
    std::string after, before;              // cursors of the newest-first order
    long long page = 1;                     // shown; with another order also the page read
};

struct LinkRow {
    std::string code, shortUrl, longLink;
    std::string domain; // as stored ("" the default's)
    std::string selection; // the value the selection sends for it
    long long visits = 0, createdAt = 0;
    std::optional<long long> owner;
    std::vector<std::string> tags;
    bool password = false, gone = false;
    std::optional<long long> expiresAt, maxVisits;
    std::vector<std::pair<long long, long long>> days; // day, visits; only days with visits
};

struct LinksView {
    PageHeader header;        // the viewer; its csrf goes into the selection's form
    LinksAsk ask;             // shown again
    std::vector<LinkRow> rows;
    std::string nextCursor, previousCursor; // "" where there is no such page
    std::optional<long long> total;
    long long fromDay = 0, toDay = 0;       // of the rows' lines
    std::string notice;       // what was just done; empty: nothing
    bool daysMissing = false; // the visits per day could not be read
};

std::string LinksPage(const LinksView &View);

// The page that asks before Action ("delete", "tag", "untag") is done to the selection.
struct BulkAskView {
    PageHeader header;
    std::string action;
    std::vector<std::pair<std::string, std::string>> links; // the selection's value, its short link
    std::vector<std::string> tags;
    std::string back; // the list to go back to
    std::string error;
};
std::string BulkAskPage(const BulkAskView &View);

// "/links/CODE" + Suffix of the link of Code on the stored domain Domain ("" the default's,
// which needs no query: the same code on another domain is another link), the name encoded.
std::string LinkPageHref(std::string_view Code, std::string_view Domain, std::string_view Suffix = {});

// "/links?..." of Ask, each value encoded; the cursors and the page as given.
std::string LinksHref(const LinksAsk &Ask);
// "/links?q=..&tag=.." with a cursor (Backward: the page before it).
std::string LinksHref(std::string_view Q, std::string_view Tag, std::string_view Cursor, bool Backward);

} // namespace KurzoShare::Web
