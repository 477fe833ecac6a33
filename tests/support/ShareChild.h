#pragma once
// kurzo-share as a child process on 127.0.0.1 at a port the system picks:
// started with "--listen 127.0.0.1:0" before the given flags, and waited for
// (within a bound) until it says where it listens.

#include "ChildProcess.h"

#include <chrono>
#include <string>
#include <vector>

namespace KurzoTest {

class ShareChild : public ChildProcess {
public:
    ShareChild(const std::string &Program, const std::vector<std::string> &Flags,
               std::chrono::milliseconds Bound = std::chrono::seconds(30));

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }           // 0 when it never said it listens
    std::string address() const;                  // "127.0.0.1:port", or empty

private:
    int port_ = 0;
};

} // namespace KurzoTest
