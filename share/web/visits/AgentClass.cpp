/*
 * Classifies a user-agent by substring search. A crawler match ends the search with only the
 * crawler flag set. Otherwise the first browser token and the first system token found, in table
 * order, name the family. The device is then chosen from the agent and the system. The family
 * lists are read from the same tables, so they hold exactly the names classing can give.
 */
#include "web/visits/AgentClass.h"

#include "web/visits/CrawlerList.h"

#include <algorithm>
#include <array>
#include <utility>

namespace KurzoShare::Web {
namespace {

bool Has(std::string_view Text, std::string_view Part)
{
    return Text.find(Part) != std::string_view::npos;
}

// First match wins: the browsers built on Chromium name Chrome too, and
// Chrome names Safari, so the more particular tokens come first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> Browsers{{
    {"MicroMessenger/", "WeChat"},
    {"Edg", "Edge"},
    {"OPR/", "Opera"},
    {"YaBrowser/", "Yandex"},
    {"SamsungBrowser/", "Samsung Internet"},
    {"UCBrowser/", "UC Browser"},
    {"Firefox/", "Firefox"},
    {"FxiOS/", "Firefox"},
    {"CriOS/", "Chrome"},
    {"Chromium/", "Chromium"},
    {"Chrome/", "Chrome"},
    {"Safari/", "Safari"},
}};

// Order matters here too: Android agents also contain "Linux", and iPhone agents contain "Mac OS
// X", so those entries come earlier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> Systems{{
    {"HarmonyOS", "HarmonyOS"},
    {"Android", "Android"},
    {"iPhone", "iOS"},
    {"iPad", "iPadOS"},
    {"CrOS", "ChromeOS"},
    {"Windows", "Windows"},
    {"Mac OS X", "macOS"},
    {"Macintosh", "macOS"},
    {"Linux", "Linux"},
}};

// An Android agent without "Mobile" is a tablet; one with it reaches the "Mobi" test and is a
// phone. With no system and no phone marker, the device stays empty rather than desktop.
std::string DeviceOf(std::string_view Agent, std::string_view System)
{
    if (Has(Agent, "iPad") || Has(Agent, "Tablet") || (System == "Android" && !Has(Agent, "Mobile")))
        return "tablet";
    if (Has(Agent, "Mobi") || Has(Agent, "iPhone"))
        return "phone";
    if (System.empty())
        return {};
    return "desktop";
}

} // namespace

namespace {

// Distinct names in table order. Firefox and Chrome each appear twice in Browsers, giving 10
// names; macOS appears twice in Systems, giving 8.
template <class List>
std::vector<std::string_view> NamesOf(const List &Tokens)
{
    std::vector<std::string_view> out;
    for (const auto &[token, name] : Tokens)
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    return out;
}

} // namespace

std::vector<std::string_view> BrowserFamilies() { return NamesOf(Browsers); }
std::vector<std::string_view> SystemFamilies() { return NamesOf(Systems); }
std::vector<std::string_view> DeviceClasses() { return {"desktop", "phone", "tablet"}; }

AgentClass ClassOfAgent(std::string_view UserAgent)
{
    AgentClass out;
    if (IsCrawler(UserAgent)) {
        out.crawler = true;
        return out;
    }
    for (const auto &[token, name] : Browsers)
        if (Has(UserAgent, token)) {
            out.browser = name;
            break;
        }
    for (const auto &[token, name] : Systems)
        if (Has(UserAgent, token)) {
            out.system = name;
            break;
        }
    out.device = DeviceOf(UserAgent, out.system);
    return out;
}

} // namespace KurzoShare::Web
