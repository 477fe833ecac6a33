#include "Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KurzoTest {
namespace {

// Binds a fresh socket to 127.0.0.1 on a port the system picks; its port, or 0.
int BindLoopback(int Fd)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

int FreePort()
{
    const HeldPort taken(HeldPort::Mode::Refusing);
    return taken.port();
}

int ClosedPort()
{
    return FreePort();
}

HeldPort::HeldPort(Mode How) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    port_ = BindLoopback(fd_);
    if (port_ > 0 && How == Mode::Listening && ::listen(fd_, 16) != 0)
        port_ = 0;
}

HeldPort::~HeldPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace KurzoTest
