#pragma once
// The names this machine itself maps to a loopback address, read once at
// start from its hosts file: a long link to one of them reaches this service
// from a browser on the same machine, and no check on a serving thread may
// ask the resolver.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare {

// At most this many names are kept (a hosts file of an ad blocker maps far more).
inline constexpr std::size_t MaxLoopbackNames = 65536;

// Each name of a line whose address is 127.0.0.0/8 or ::1, as CanonicalHost
// gives it, sorted and without repeats; "#" begins a comment.
std::vector<std::string> LoopbackNamesIn(std::string_view HostsText);

// The same of a file (empty when it cannot be read); only its first 8 MiB are read.
std::vector<std::string> LoopbackNamesOf(const std::filesystem::path &HostsFile = "/etc/hosts");

} // namespace KurzoShare
