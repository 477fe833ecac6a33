#pragma once
// "/links": the signed-in viewer's links, newest first, a page at a time,
// with a search, a tag filter and each row's visits of the last days.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShare::Web {

inline constexpr std::string_view LinksPagePath = "/links";
// Days a row's line shows, today included.
inline constexpr long long SparklineDays = 30;
inline constexpr std::size_t LinksPageSize = 20;

struct LinkRow {
    std::string code, shortUrl, longLink;
    std::string domain; // as stored ("" the default's)
    long long visits = 0;
    std::vector<std::string> tags;
    std::vector<std::pair<long long, long long>> days; // day, visits; only days with visits
};

struct LinksView {
    std::string viewer;       // the account's name
    bool admin = false;       // sees everyone's links
    std::string q, tag;       // the search as asked, shown again
    std::vector<LinkRow> rows;
    std::string nextCursor, previousCursor; // "" where there is no such page
    long long fromDay = 0, toDay = 0;       // of the rows' lines
    std::string notice;       // what was just done (a deletion); empty: nothing
    bool daysMissing = false; // the visits per day could not be read
};

std::string LinksPage(const LinksView &View);

// "/links/CODE" + Suffix of the link of Code on the stored domain Domain ("" the default's,
// which needs no query: the same code on another domain is another link), the name encoded.
std::string LinkPageHref(std::string_view Code, std::string_view Domain, std::string_view Suffix = {});

// "/links?q=..&tag=.." with a cursor (Backward: the page before it), each value encoded.
std::string LinksHref(std::string_view Q, std::string_view Tag, std::string_view Cursor, bool Backward);

} // namespace KurzoShare::Web
