#pragma once
// The API's errors: {"error": REASON, "status": N, "code": CODE}, where the
// code is a stable name a program can test and the reason is for a person.
// The server's own refusals (an over-large body or head, a method no route
// takes) come here too when they concern an API path, so that every answer
// under /api/ is JSON.

#include "request/Answer.h"
#include "request/Refusal.h"

#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view ApiRoot = "/api";

// "/api" and everything under "/api/".
bool IsApiPath(std::string_view Path);

// The code of a status when nothing more precise is known ("not_found", "body_too_large", ...).
std::string_view CodeOfStatus(int Status);

Answer JsonError(int Status, std::string_view Reason, std::string_view Code);
// A refusal as the API gives it; one without a code gets its status's (CodeOfStatus).
Answer JsonError(const Refusal &Why);

// A refusal the server makes before any route runs: JSON for an API path,
// the service's error page elsewhere (the route table's refusal maker).
Answer ServerRefusal(std::string_view Path, int Status, std::string_view Reason);

} // namespace KurzoShare::Web
