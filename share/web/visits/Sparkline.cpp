/*
 * Draws the days in a range as one polyline with a point per day, even days with no visits. x is
 * spread evenly inside the padding, and y is scaled so the busiest day touches the top. The label
 * gives the day count and the total, and it is escaped before use.
 */
#include "web/visits/Sparkline.h"

#include "request/Html.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace KurzoShare::Web {
namespace {

constexpr double Width = 120, Height = 24, Pad = 2;

std::string Num(double Value)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", Value);
    return out;
}

} // namespace

std::string SparklineSvg(const std::vector<std::pair<long long, long long>> &Days, long long FromDay, long long ToDay)
{
    // At least one point, even when ToDay is before FromDay.
    const long long count = std::max(1LL, ToDay - FromDay + 1);
    std::map<long long, long long> byDay;
    long long most = 0, total = 0;
    // Days outside the range are ignored, and repeated days are summed.
    for (const auto &[day, visits] : Days)
        if (day >= FromDay && day <= ToDay) {
            byDay[day] += visits;
            total += visits;
            most = std::max(most, byDay[day]);
        }
    std::string points;
    // For 7 days, step is (120 - 4) / 6 ≈ 19.3, so the points sit at x 2, 21.3, …, 118. A single
    // day gets step 0 and one point at x 2.
    const double step = count > 1 ? (Width - 2 * Pad) / static_cast<double>(count - 1) : 0;
    for (long long i = 0; i < count; ++i) {
        const auto found = byDay.find(FromDay + i);
        // A busiest day draws at y 2, an empty day at y 22, and everything is flat when no day has
        // visits.
        const double share = found == byDay.end() || most == 0 ? 0 : static_cast<double>(found->second) / most;
        if (!points.empty())
            points += ' ';
        points += Num(Pad + step * static_cast<double>(i)) + "," + Num(Height - Pad - share * (Height - 2 * Pad));
    }
    const std::string label = "最近 " + std::to_string(count) + " 天共 " + std::to_string(total) + " 次访问";
    return "<svg class=\"spark\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"120\" height=\"24\""
           " viewBox=\"0 0 120 24\" aria-label=\"" + EscapeHtml(label) + "\"><title>" + EscapeHtml(label) +
           "</title><polyline fill=\"none\" stroke=\"#0969da\" stroke-width=\"1.5\" points=\"" + points +
           "\"/></svg>";
}

} // namespace KurzoShare::Web
