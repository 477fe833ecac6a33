#include "ShareChild.h"

#include <charconv>

namespace KurzoTest {
namespace {

std::vector<std::string> ShareArgv(const std::string &Program, const std::vector<std::string> &Flags)
{
    std::vector<std::string> argv{Program, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), Flags.begin(), Flags.end());
    return argv;
}

} // namespace

ShareChild::ShareChild(const std::string &Program, const std::vector<std::string> &Flags,
                       std::chrono::milliseconds Bound)
    : ChildProcess(ShareArgv(Program, Flags))
{
    if (!started())
        return;
    // The port takes connections a little before this line is written; the
    // line is the service's word that it is ready.
    const auto rest = waitForLine("kurzo-share: listening on 127.0.0.1:", Bound);
    if (!rest)
        return;
    int port = 0;
    const auto [end, error] = std::from_chars(rest->data(), rest->data() + rest->size(), port);
    if (error == std::errc() && end != rest->data() && port > 0 && port < 65536)
        port_ = port;
}

std::string ShareChild::address() const
{
    return listening() ? "127.0.0.1:" + std::to_string(port_) : std::string();
}

} // namespace KurzoTest
