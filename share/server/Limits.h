#pragma once
// Bounds on what one client may cost the service. The parser enforces the
// byte limits itself; the times are the stream's own time-outs.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace KurzoShare::Http {

using namespace std::chrono_literals;

inline constexpr std::size_t MaxHeadBytes = 16 * 1024;      // request line and headers (414 or 431 past it)
inline constexpr auto HeadDeadline = 10s;                   // a whole head, from its first byte (408)
inline constexpr auto IdleKeepAlive = 5s;                   // waiting for the next request's first byte
// The Keep-Alive header of every answer that leaves the connection open, so
// that a client lets go of it before the service closes it under a request.
inline constexpr std::string_view KeepAliveValue = "timeout=5";
static_assert(IdleKeepAlive == 5s, "KeepAliveValue says IdleKeepAlive in seconds");
inline constexpr auto WriteDeadline = 10s;                  // a client that never reads its answer
// A chunk's size line with its extensions, and the trailer, each must end
// within this; their bytes over a whole body count against its limit too.
inline constexpr std::size_t MaxChunkFramingBytes = 4 * 1024;
// A body comes at least this fast once its first second has passed (408).
inline constexpr std::size_t MinBodyBytesPerSecond = 1024;
inline constexpr auto BodyGrace = 1s;
// After an answer with "Connection: close", what the client still sends is
// read and dropped for a while so that the kernel does not reset the
// connection under the answers it has not read yet.
inline constexpr auto LingerTime = 2s;
inline constexpr std::size_t LingerBytes = 1024 * 1024;
// Connections taken from the backlog at each wake-up of the acceptor.
inline constexpr int AcceptBurst = 256;

} // namespace KurzoShare::Http
