#pragma once
// An owned file descriptor. A socket is shut down before it is closed, so a
// peer sees the end at once even if another descriptor still refers to it.

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace KurzoShare {

class Fd {
public:
    Fd() = default;
    explicit Fd(int Value) : fd_(Value) {}
    ~Fd() { Reset(); }
    Fd(Fd &&Other) noexcept : fd_(std::exchange(Other.fd_, -1)) {}
    Fd &operator=(Fd &&Other) noexcept
    {
        if (this != &Other) {
            Reset();
            fd_ = std::exchange(Other.fd_, -1);
        }
        return *this;
    }
    void Reset()
    {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR); // fails harmlessly on what is not a socket
            ::close(fd_);
        }
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace KurzoShare
