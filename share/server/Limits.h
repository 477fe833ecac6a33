#pragma once
// Bounds on what one client may cost the service. The parser enforces the
// byte limits itself; the times are the stream's own time-outs.

#include <chrono>
#include <cstddef>

namespace KurzoShare::Http {

using namespace std::chrono_literals;

inline constexpr std::size_t MaxHeadBytes = 16 * 1024;      // request line and headers (414 or 431 past it)
inline constexpr auto HeadDeadline = 10s;                   // a whole head, from its first byte (408)
inline constexpr auto IdleKeepAlive = 5s;                   // waiting for the next request's first byte
inline constexpr auto WriteDeadline = 10s;                  // a client that never reads its answer
// After an answer with "Connection: close", what the client still sends is
// read and dropped for a while so that the kernel does not reset the
// connection under the answers it has not read yet.
inline constexpr auto LingerTime = 2s;
inline constexpr std::size_t LingerBytes = 1024 * 1024;
// Connections beyond this (or beyond what the descriptor limit leaves) make
// the one idle the longest close.
inline constexpr std::size_t MaxConnections = 20000;

} // namespace KurzoShare::Http
