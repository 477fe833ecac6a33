#pragma once
// The API's own description, OpenAPI 3.1.

#include "request/Answer.h"

#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view OpenApiPath = "/api/v1/openapi.json";

Answer OpenApiAnswer();

} // namespace KurzoShare::Web
