/*
 * Turns the webhook store's endpoint and delivery records into the API's JSON objects, and checks
 * the body of a request that registers an endpoint. An absent optional number is written as JSON
 * null rather than left out, so each object carries the same keys every time. ParseNewEndpoint
 * checks the shape first, then the event names through HookKindsOf, then the address through
 * Events::EndpointUrlProblem, and hands back the first problem it meets as a sentence for the
 * asker.
 */
#include "web/hooks/HookJson.h"

#include "events/PeerAddress.h"
#include "store/HookEvents.h"

namespace KurzoShare::Web {
namespace {

using nlohmann::json;

json Maybe(const std::optional<long long> &Value) { return Value ? json(*Value) : json(nullptr); }

// Pending breaks out of the switch to the final return, so it and any value outside the three
// named states read as "pending".
std::string_view StateName(DeliveryState State)
{
    switch (State) {
    case DeliveryState::Delivered:
        return "delivered";
    case DeliveryState::Failed:
        return "failed";
    case DeliveryState::Pending:
        break;
    }
    return "pending";
}

} // namespace

json EndpointJson(const HookEndpoint &Endpoint)
{
    // The secret is shown once, in the answer that made it; never here.
    return json{{"id", Endpoint.id},
                {"url", Endpoint.url},
                {"events", HookKindNames(Endpoint.kinds)},
                {"owner", Maybe(Endpoint.owner)},
                {"createdAt", Endpoint.createdAt},
                {"paused", Endpoint.pausedAt.has_value()},
                {"pausedAt", Maybe(Endpoint.pausedAt)},
                {"failingSince", Maybe(Endpoint.failingSince)}};
}

json DeliveryJson(const HookDelivery &Delivery)
{
    // eventId prefixes the event number, so event 42 is shown as "msg_42"; nextAt is filled only
    // while the delivery is pending and is null once it is delivered or failed.
    json out{{"id", Delivery.id},
             {"eventId", "msg_" + std::to_string(Delivery.event)},
             {"type", Delivery.kind},
             {"state", StateName(Delivery.state)},
             {"attempts", Delivery.attempts},
             {"nextAt", Delivery.state == DeliveryState::Pending ? json(Delivery.nextAt) : json(nullptr)},
             {"lastAt", Maybe(Delivery.lastAt)},
             {"lastStatus", Delivery.lastStatus ? json(*Delivery.lastStatus) : json(nullptr)},
             {"answer", Delivery.lastAnswer},
             {"error", Delivery.lastError}};
    return out;
}

std::variant<NewEndpoint, std::string> ParseNewEndpoint(std::string_view Body, bool AllowPlain)
{
    // Parsed with exceptions off: malformed text yields a discarded value, which is not an object,
    // so bad JSON gets the first refusal instead of throwing.
    const json body = json::parse(Body, nullptr, false);
    if (!body.is_object())
        return std::string("请求体应是一个 JSON 对象。");
    const auto url = body.find("url");
    if (url == body.end() || !url->is_string())
        return std::string("url 应是一个网址。");
    const auto events = body.find("events");
    // An empty array is refused here, before any name is looked at.
    if (events == body.end() || !events->is_array() || events->empty())
        return std::string("events 应是事件名的数组，例如 [\"link.created\"]。");
    std::vector<std::string> names;
    for (const auto &name : *events) {
        if (!name.is_string())
            return std::string("events 里只能是事件名。");
        names.push_back(name.get<std::string>());
    }
    // An empty result from HookKindsOf is answered with the list of accepted event names.
    const auto kinds = HookKindsOf(names);
    if (!kinds)
        return std::string("events 只能有 link.created、link.updated、link.deleted 和 link.visited。");
    const std::string address = url->get<std::string>();
    // The address is checked last; AllowPlain is passed through unchanged to the URL check.
    if (auto problem = Events::EndpointUrlProblem(address, AllowPlain))
        return *problem;
    return NewEndpoint{address, *kinds};
}

} // namespace KurzoShare::Web
