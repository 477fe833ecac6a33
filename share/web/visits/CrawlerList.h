#pragma once
// Crawlers, link previewers and scripts by their user-agent, as the
// crawler-user-agents list (npm package of that name) names them; the list
// is kept in crawler-user-agents.json beside this file and compiled in.

#include <cstddef>
#include <string_view>

namespace KurzoShare::Web {

bool IsCrawler(std::string_view UserAgent);
// Patterns in use; none when the build found no list.
std::size_t CrawlerPatternCount();

} // namespace KurzoShare::Web
