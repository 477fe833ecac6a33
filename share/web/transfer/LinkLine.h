#pragma once
// One NDJSON line of links, read as it is parsed (nlohmann's SAX parser, no
// document built): the object an API read of a link gives.

#include "store/LinkStore.h"

#include <string>
#include <string_view>
#include <variant>

namespace KurzoShare::Web {

// The link, or why the line is none. Now stands in for a missing creation time.
std::variant<LinkRecord, std::string> LinkOfJsonLine(std::string_view Line, long long Now);

} // namespace KurzoShare::Web
