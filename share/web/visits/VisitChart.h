#pragma once
// A link's visits as the service draws them: visits per day as an SVG bar
// chart (no script), and tables of the top referrers, countries, browsers
// and systems. Every value is escaped.

#include "store/VisitStats.h"

#include <string>

namespace KurzoShare::Web {

// Every day from FromDay to ToDay gets a bar, days without visits a bar of none.
std::string VisitChartSvg(const VisitSummary &Summary, long long FromDay, long long ToDay);
// The chart and the tables, as a section of a page.
std::string VisitSection(const VisitSummary &Summary, long long FromDay, long long ToDay);

} // namespace KurzoShare::Web
