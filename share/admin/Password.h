#pragma once
// A new password for a command, from standard input: on a terminal asked for
// twice without echo, else the first line. Checked against the length rule.

#include <optional>
#include <string>

namespace KurzoShare::Admin {

// The password, or nullopt with Error set (for the message).
std::optional<std::string> ReadNewPassword(std::string &Error);

} // namespace KurzoShare::Admin
