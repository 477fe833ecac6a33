#pragma once
// Who listens on a TCP port of this machine, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6): so that the window never hands its
// links to a service another user started on the same port.

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace ListenerOwner {

// The user ids of the sockets listening on Port in one table's text.
std::vector<uid_t> ListenersIn(const QByteArray &Table, int Port);

// The same over the files given; a file that cannot be read adds none.
std::vector<uid_t> Listeners(int Port, const QStringList &Tables = {QStringLiteral("/proc/net/tcp"),
                                                                    QStringLiteral("/proc/net/tcp6")});

} // namespace ListenerOwner
