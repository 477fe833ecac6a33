#include "server/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <cstdlib>
#include <string_view>

namespace KurzoShare::Http {
namespace {

constexpr int FirstPassedFd = 3;

std::optional<long> Number(const char *Text)
{
    if (Text == nullptr)
        return std::nullopt;
    const std::string_view text(Text);
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

Activation TakeActivatedSocket()
{
    const auto pid = Number(std::getenv("LISTEN_PID"));
    const auto fds = Number(std::getenv("LISTEN_FDS"));
    if (!pid || !fds || *pid != static_cast<long>(::getpid()))
        return NotActivated{};
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (*fds < 1)
        return NotActivated{};
    if (*fds > 1)
        return std::string("socket activation passed ") + std::to_string(*fds) + " sockets; this service takes one";
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(FirstPassedFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return std::string("socket activation: descriptor 3 is not a stream socket");
    size = sizeof listening;
    if (::getsockopt(FirstPassedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0)
        return std::string("socket activation: descriptor 3 is not listening");
    ::fcntl(FirstPassedFd, F_SETFD, FD_CLOEXEC);
    return FirstPassedFd;
}

} // namespace KurzoShare::Http
