#pragma once
// Whether an address may be fetched from the open internet: not loopback,
// private, link-local, shared (CGNAT), multicast, documentation or reserved,
// IPv4 inside IPv6 judged as IPv4.

#include <sys/socket.h>

namespace KurzoShare::Titles {

bool IsPublicAddress(const sockaddr *Address, socklen_t Length);

} // namespace KurzoShare::Titles
