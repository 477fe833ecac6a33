#pragma once
// Loopback ports for tests: one the system just handed out, and one held for
// as long as an object lives, either taking connections or refusing them.

namespace KurzoTest {

// A port on 127.0.0.1 the system has just handed out and taken back, for a
// child to bind a moment later (which may lose a race with another process).
int FreePort();

// A port on 127.0.0.1 that was just free and is closed again: nothing answers there.
int ClosedPort();

// A port on 127.0.0.1 bound for as long as this lives, so nothing else takes it.
class HeldPort {
public:
    enum class Mode {
        Listening, // connections complete into the backlog; the owner may accept them on fd()
        Refusing,  // bound but not listening: every connection is refused
    };

    explicit HeldPort(Mode How);
    ~HeldPort();
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;

    explicit operator bool() const { return port_ > 0; }
    int port() const { return port_; } // 0 when no port could be had
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace KurzoTest
