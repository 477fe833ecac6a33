#pragma once
// Codes a person chooses: 3 to 32 of [A-Za-z0-9_-], never a page's name.

#include "request/ShareRequest.h"

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

// True for the names of the service's own pages ("fun", "healthz", "api", ...),
// in any case, which no link may take.
bool IsPageName(std::string_view Code);

// Nothing when Alias may be asked of the store; otherwise a 400 with the reason.
std::optional<Refusal> CheckAlias(std::string_view Alias);

} // namespace KurzoShare::Web
