#pragma once
// Where a delivery may go: by default only public addresses, judged on the
// address a connection is about to be made to (after the name is resolved),
// so that a name cannot point a webhook at the service's own network.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Events {

// Loopback, private, link-local, shared, multicast, unspecified and other non-global ranges.
bool IsPrivateAddress(const sockaddr *Address, socklen_t Length);

// Why URL cannot be an endpoint (not http(s), no host, http without AllowPlain); nothing when it can.
std::optional<std::string> EndpointUrlProblem(std::string_view Url, bool AllowPlain);

} // namespace KurzoShare::Events
