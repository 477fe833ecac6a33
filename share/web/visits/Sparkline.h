#pragma once
// A row's visits of the last days as a small inline SVG line, drawn by the
// service: no script, no image request.

#include <string>
#include <utility>
#include <vector>

namespace KurzoShare::Web {

// Days: day, visits, ascending, only days with visits; every day from FromDay to ToDay has a point.
std::string SparklineSvg(const std::vector<std::pair<long long, long long>> &Days, long long FromDay, long long ToDay);

} // namespace KurzoShare::Web
