#pragma once
// A listening socket handed over by systemd socket activation (LISTEN_PID,
// LISTEN_FDS; the first one is descriptor 3). The variables are cleared so
// that no child of ours takes them for its own.

#include <string>
#include <variant>

namespace KurzoShare::Http {

struct NotActivated {};
using Activation = std::variant<NotActivated, int, std::string>;  // none, the descriptor, or what is wrong

Activation TakeActivatedSocket();

} // namespace KurzoShare::Http
