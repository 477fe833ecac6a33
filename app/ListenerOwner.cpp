#include "ListenerOwner.h"

#include <QFile>
#include <QList>

namespace ListenerOwner {

namespace {

constexpr const char *ListenState = "0A";  // TCP_LISTEN in the tables' hex
constexpr qsizetype UidField = 7;

} // namespace

std::vector<uid_t> ListenersIn(const QByteArray &Table, int Port)
{
    std::vector<uid_t> uids;
    const QList<QByteArray> lines = Table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() <= UidField || fields[3] != ListenState)
            continue;
        const QByteArray &local = fields[1];  // address:port, both in hex
        const qsizetype colon = local.lastIndexOf(':');
        bool portOk = false;
        bool uidOk = false;
        const int port = colon < 0 ? -1 : local.mid(colon + 1).toInt(&portOk, 16);
        const uint uid = fields[UidField].toUInt(&uidOk);
        if (portOk && uidOk && port == Port)
            uids.push_back(uid_t(uid));
    }
    return uids;
}

std::vector<uid_t> Listeners(int Port, const QStringList &Tables)
{
    std::vector<uid_t> uids;
    for (const QString &name : Tables) {
        QFile table(name);
        // The tables have no size, so they are read to their end, not by size.
        if (!table.open(QIODevice::ReadOnly))
            continue;
        for (uid_t uid : ListenersIn(table.readAll(), Port))
            uids.push_back(uid);
    }
    return uids;
}

} // namespace ListenerOwner
