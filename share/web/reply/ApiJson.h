#pragma once
// JSON answers for the API's own files; nlohmann::json stays inside share_web.

#include "request/Answer.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace KurzoShare::Web {

Answer JsonReply(int Status, const nlohmann::json &Body);
Answer JsonMethodNotAllowed(std::string_view Allow);

} // namespace KurzoShare::Web
