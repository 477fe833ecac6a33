#pragma once
// The webhooks' API fields: an endpoint, a delivery, and a new endpoint's body.

#include "store/HookDb.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace KurzoShare::Web {

nlohmann::json EndpointJson(const HookEndpoint &Endpoint);
nlohmann::json DeliveryJson(const HookDelivery &Delivery);

struct NewEndpoint {
    std::string url;
    int kinds = 0;
};
// The body of POST /api/v1/webhooks, or why not (a sentence for the asker).
std::variant<NewEndpoint, std::string> ParseNewEndpoint(std::string_view Body, bool AllowPlain);

} // namespace KurzoShare::Web
