#pragma once
// A program run in the background for a test: its standard error goes to a
// file (a pipe could fill and stall a chatty server), which the test can
// watch for a line such as the address a server bound; stopped (or killed)
// when the test says so.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace KurzoTest {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string> &Argv);
    ~ChildProcess(); // SIGKILL and reap if still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    static constexpr int TimedOut = -2;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads standard error until a line contains Needle; the rest of that line, or nothing.
    std::optional<std::string> waitForLine(const std::string &Needle,
                                           std::chrono::milliseconds Bound);
    // Sends Signal and waits for the exit; the exit status, or 128 + signal.
    // A child still running after Bound is killed, and that gives TimedOut.
    int stop(int Signal, std::chrono::milliseconds Bound = std::chrono::seconds(20));
    // Everything written to standard error so far.
    std::string errorText() const;

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    off_t readUpTo_ = 0;
    std::string pending_;
};

} // namespace KurzoTest
