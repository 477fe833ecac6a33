/*
 * Renders a link's visit summary as HTML. VisitChartSvg draws one bar per day in the range, scaled
 * to the largest day count, with a base line, a 0 and peak label, and the first and last dates.
 * Table lists one top list with an empty-state row. VisitSection puts the totals, the scan and
 * click split, the chart and the tables into one section. The rules table is added only when
 * routes is not empty.
 */
#include "web/visits/VisitChart.h"

#include "request/Html.h"
#include "web/visits/VisitDays.h"

#include <algorithm>
#include <map>

namespace KurzoShare::Web {
namespace {

// The plot area is 640 − 40 − 8 = 592 wide and 200 − 12 − 28 = 160 high.
constexpr int Width = 640, Height = 200, Left = 40, Right = 8, Top = 12, Bottom = 28;

std::string Num(double Value)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", Value);
    return out;
}

// Caption, Column and each value are escaped; visit counts are numbers.
std::string Table(std::string_view Caption, std::string_view Id, std::string_view Column,
                  const VisitSummary::Top &Top)
{
    std::string out = "<table id=\"" + std::string(Id) + "\">\n<caption>" + EscapeHtml(Caption) +
                      "</caption>\n<thead><tr><th scope=\"col\">" + EscapeHtml(Column) +
                      "</th><th scope=\"col\">访问次数</th></tr></thead>\n<tbody>\n";
    // An empty list still gets one row, so the table never has an empty body.
    if (Top.empty())
        out += "<tr><td colspan=\"2\">暂无</td></tr>\n";
    for (const auto &[value, visits] : Top) {
        // The rest past the top, and what each day kept under "other": named so, never a value.
        const std::string cell = value == VisitOtherValue ? "<td class=\"other\">其他</td>" : "<td>" + EscapeHtml(value) + "</td>";
        out += "<tr>" + cell + "<td>" + std::to_string(visits) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

} // namespace

std::string VisitChartSvg(const VisitSummary &Summary, long long FromDay, long long ToDay)
{
    // At least one bar, even when ToDay is before FromDay.
    const long long count = std::max(1LL, ToDay - FromDay + 1);
    std::map<long long, long long> byDay(Summary.days.begin(), Summary.days.end());
    // most starts at 1, so a summary with no visits divides by 1 and draws every bar at height 0.
    // It is taken over every entry in Summary.days, in range or not.
    long long most = 1;
    for (const auto &[day, visits] : byDay)
        most = std::max(most, visits);
    const double plotWidth = Width - Left - Right, plotHeight = Height - Top - Bottom;
    // For 30 days, step is 592 / 30 ≈ 19.7. Bar i starts at 40 + 19.7i + 2.0 and is 15.8 wide,
    // leaving a gap of a tenth on each side.
    const double step = plotWidth / static_cast<double>(count);
    const std::string from = DayText(FromDay), to = DayText(ToDay);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"visit-chart\" role=\"img\" width=\"" +
                      std::to_string(Width) + "\" height=\"" + std::to_string(Height) + "\" viewBox=\"0 0 " +
                      std::to_string(Width) + " " + std::to_string(Height) +
                      "\" aria-labelledby=\"visit-chart-title\">\n<title id=\"visit-chart-title\">" +
                      EscapeHtml("每日访问次数，" + from + " 至 " + to + "，共 " + std::to_string(Summary.total) +
                                 " 次") +
                      "</title>\n";
    // The base line sits at y 172, the bottom of the plot.
    const std::string base = Num(Top + plotHeight);
    svg += "<line x1=\"" + std::to_string(Left) + "\" y1=\"" + base + "\" x2=\"" + std::to_string(Width - Right) +
           "\" y2=\"" + base + "\" stroke=\"#888\"/>\n";
    // The peak label sits near the top of the plot and shows most, the count of a full-height bar.
    svg += "<text x=\"" + std::to_string(Left - 4) + "\" y=\"" + std::to_string(Top + 10) +
           "\" text-anchor=\"end\" font-size=\"11\">" + std::to_string(most) + "</text>\n";
    svg += "<text x=\"" + std::to_string(Left - 4) + "\" y=\"" + base + "\" text-anchor=\"end\" font-size=\"11\">0</text>\n";
    for (long long i = 0; i < count; ++i) {
        const long long day = FromDay + i;
        const auto found = byDay.find(day);
        const long long visits = found == byDay.end() ? 0 : found->second;
        // Bars grow up from the base line. A day equal to most is 160 high; half of most is 80.
        const double height = plotHeight * static_cast<double>(visits) / static_cast<double>(most);
        svg += "<rect class=\"bar\" data-day=\"" + DayText(day) + "\" data-visits=\"" + std::to_string(visits) +
               "\" x=\"" + Num(Left + step * static_cast<double>(i) + step * 0.1) + "\" y=\"" +
               Num(Top + plotHeight - height) + "\" width=\"" + Num(std::max(step * 0.8, 0.5)) + "\" height=\"" +
               Num(height) + "\" fill=\"#1565c0\"><title>" + DayText(day) + "：" + std::to_string(visits) +
               " 次</title></rect>\n";
    }
    // The first date is set at the left edge of the plot and the last is right-aligned at its
    // right edge, both at y 192.
    const std::string labelY = std::to_string(Height - 8);
    svg += "<text x=\"" + std::to_string(Left) + "\" y=\"" + labelY + "\" font-size=\"11\">" + from + "</text>\n";
    svg += "<text x=\"" + std::to_string(Width - Right) + "\" y=\"" + labelY +
           "\" text-anchor=\"end\" font-size=\"11\">" + to + "</text>\n";
    return svg + "</svg>\n";
}

// Clicks are the total less the QR scans. The chart and each table follow the summary text in a
// fixed order.
std::string VisitSection(const VisitSummary &Summary, long long FromDay, long long ToDay)
{
    std::string out = "<section class=\"card stats\" aria-labelledby=\"stats-title\">\n"
                      "<h2 id=\"stats-title\">访问统计</h2>\n<p>" +
                      EscapeHtml(DayText(FromDay) + " 至 " + DayText(ToDay) + "（UTC），共 " +
                                 std::to_string(Summary.total) + " 次（不含爬虫；最近一秒内的访问稍后计入）") +
                      "</p>\n<p class=\"scans\">扫描二维码 " + std::to_string(Summary.Scans()) + " 次，点击链接 " +
                      std::to_string(Summary.total - Summary.Scans()) + " 次。</p>\n<div class=\"chart\">" +
                      VisitChartSvg(Summary, FromDay, ToDay) + "</div>\n";
    out += Table("来源网站", "top-referrers", "来源", Summary.referrers);
    out += Table("国家或地区", "top-countries", "国家或地区", Summary.countries);
    out += Table("浏览器", "top-browsers", "浏览器", Summary.browsers);
    out += Table("操作系统", "top-systems", "操作系统", Summary.systems);
    // Only a link with redirect rules or a split has these.
    if (!Summary.routes.empty())
        out += Table("跳转规则与分流", "top-rules", "规则", Summary.routes);
    return out + "</section>\n";
}

} // namespace KurzoShare::Web
