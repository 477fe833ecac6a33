#pragma once
// What the statistics keep of a user-agent: whether it is a crawler, the
// browser's family, the operating system and the kind of device. The
// string itself is dropped once it is classed.

#include <string>
#include <string_view>

namespace KurzoShare::Web {

struct AgentClass {
    bool crawler = false;
    std::string browser, system, device; // empty: not recognised
};

AgentClass ClassOfAgent(std::string_view UserAgent);

} // namespace KurzoShare::Web
