#include "RawServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KurzoTest {

bool Connection::stopping() const
{
    pollfd P{owner.stopFd_, POLLIN, 0};
    return ::poll(&P, 1, 0) > 0;
}

bool Connection::pause(std::chrono::milliseconds For)
{
    pollfd P{owner.stopFd_, POLLIN, 0};
    return ::poll(&P, 1, static_cast<int>(For.count())) == 0;
}

bool Connection::send(std::string_view Bytes)
{
    while (!Bytes.empty()) {
        const ssize_t N = ::send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Bytes.remove_prefix(static_cast<size_t>(N));
    }
    return true;
}

bool Connection::readHead()
{
    // A peer that sends nothing is let go when the server stops.
    char Buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd P[2] = {{fd, POLLIN, 0}, {owner.stopFd_, POLLIN, 0}};
        if (::poll(P, 2, -1) <= 0 || P[1].revents)
            return false;
        const ssize_t N = ::recv(fd, Buf, sizeof Buf, 0);
        if (N <= 0)
            return false;
        request.append(Buf, static_cast<size_t>(N));
    }
    return true;
}

bool Connection::readBody(std::size_t Length)
{
    const std::size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos)
        return false;
    const std::size_t want = head + 4 + Length;
    char Buf[4096];
    while (request.size() < want) {
        pollfd P[2] = {{fd, POLLIN, 0}, {owner.stopFd_, POLLIN, 0}};
        if (::poll(P, 2, -1) <= 0 || P[1].revents)
            return false;
        const ssize_t N = ::recv(fd, Buf, sizeof Buf, 0);
        if (N <= 0)
            return false;
        request.append(Buf, static_cast<size_t>(N));
    }
    return true;
}

bool Connection::readNextRequest()
{
    request.clear();
    if (!readHead())
        return false;
    std::lock_guard Lock(owner.mutex_);
    owner.requests_.push_back(request);
    return true;
}

std::string HttpAnswer(std::string_view Body, int Status, std::string_view ExtraHeaders)
{
    std::string A = "HTTP/1.1 " + std::to_string(Status) + " X\r\nContent-Length: " +
                    std::to_string(Body.size()) + "\r\nConnection: close\r\n";
    A += ExtraHeaders;
    A += "\r\n";
    A += Body;
    return A;
}

RawServer::RawServer(Handler OnConnection) : handler_(std::move(OnConnection))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (listenFd_ < 0 || stopFd_ < 0)
        throw std::runtime_error("socket");
    int One = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0 ||
        ::listen(listenFd_, 128) != 0)
        throw std::runtime_error("bind");
    socklen_t Len = sizeof A;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&A), &Len);
    port_ = ntohs(A.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer()
{
    const uint64_t One = 1;
    [[maybe_unused]] ssize_t W = ::write(stopFd_, &One, sizeof One);
    acceptor_.join();
    for (std::thread &T : workers_)
        T.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

std::string RawServer::url(std::string_view Path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(Path);
}

std::vector<std::string> RawServer::requests() const
{
    std::lock_guard Lock(mutex_);
    return requests_;
}

void RawServer::acceptLoop()
{
    for (;;) {
        pollfd P[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(P, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (P[1].revents)
            return;
        const int Fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0)
            continue;
        ++connections_;
        workers_.emplace_back([this, Fd] { serve(Fd); });
    }
}

void RawServer::serve(int Fd)
{
    Connection C(Fd, *this);
    C.readHead();
    {
        std::lock_guard Lock(mutex_);
        requests_.push_back(C.request);
    }
    if (!C.request.empty())
        handler_(C);
    ::shutdown(Fd, SHUT_RDWR);
    ::close(Fd);
}

} // namespace KurzoTest
