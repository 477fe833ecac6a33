#pragma once
// Raw loopback sockets for tests that must send what no well-behaved client
// would, each step bounded by a deadline.

#include "Fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace KurzoShareTest {

using Clock = std::chrono::steady_clock;
using KurzoShare::Fd;

// From a loopback address of its own (127.0.0.2, ...), when From is given.
inline Fd Connect(int Port, const char *From = nullptr)
{
    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock)
        return sock;
    if (From != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, From, &local.sin_addr) != 1 ||
            ::bind(sock.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return Fd();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return Fd();
    return sock;
}

// Sends all of Data before Deadline; false when the peer closed or time ran out.
inline bool SendAll(int Sock, std::string_view Data, Clock::time_point Deadline)
{
    while (!Data.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{Sock, POLLOUT, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t sent = ::send(Sock, Data.data(), Data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        Data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the peer closes, Max bytes, or Deadline.
inline std::string ReadAll(int Sock, Clock::time_point Deadline, std::size_t Max = 1 << 20)
{
    std::string got;
    while (got.size() < Max) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{Sock, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(Sock, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// True when the peer has closed the connection (or reset it) by Deadline.
inline bool PeerCloses(int Sock, Clock::time_point Deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{Sock, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(Sock, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

} // namespace KurzoShareTest
