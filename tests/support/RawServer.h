#pragma once
// A TCP server on 127.0.0.1 with an OS-chosen port, whose handler writes raw
// bytes: enough to play a well-behaved page, a proxy or a misbehaving peer.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace KurzoTest {

class RawServer;

class Connection {
public:
    std::string request; // the request head, up to and including the blank line

    bool send(std::string_view Bytes);
    // Sleeps, but wakes early when the server stops; false then.
    bool pause(std::chrono::milliseconds For);
    bool stopping() const;
    // Keep-alive: waits for the next request head on this connection and
    // records it; false when the peer closed or the server is stopping.
    bool readNextRequest();
    // Reads on until Length bytes follow the head in request; false when the peer stops first.
    bool readBody(std::size_t Length);

private:
    friend class RawServer;
    bool readHead();
    Connection(int Fd, RawServer &Owner) : fd(Fd), owner(Owner) {}
    int fd;
    RawServer &owner;
};

// A complete HTTP/1.1 answer with a Content-Length and Connection: close.
std::string HttpAnswer(std::string_view Body, int Status = 200,
                       std::string_view ExtraHeaders = {});

class RawServer {
public:
    using Handler = std::function<void(Connection &)>;

    explicit RawServer(Handler OnConnection);
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    int port() const { return port_; }
    std::string url(std::string_view Path = "/") const;
    int connections() const { return connections_.load(); }
    std::vector<std::string> requests() const;

private:
    friend class Connection;
    void acceptLoop();
    void serve(int Fd);

    Handler handler_;
    int listenFd_ = -1;
    int stopFd_ = -1; // eventfd, readable once stopping
    int port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace KurzoTest
