#pragma once
// What the statistics keep of a user-agent: whether it is a crawler, the
// browser's family, the operating system and the kind of device. The
// string itself is dropped once it is classed.

#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

struct AgentClass {
    bool crawler = false;
    std::string browser, system, device; // empty: not recognised
};

AgentClass ClassOfAgent(std::string_view UserAgent);

// Every name ClassOfAgent gives, for the redirect rules that name them.
std::vector<std::string_view> BrowserFamilies();
std::vector<std::string_view> SystemFamilies();
std::vector<std::string_view> DeviceClasses();

} // namespace KurzoShare::Web
