#pragma once
// What DesktopTest stands on inside its session: programs run to their end,
// the Notify calls seen on the bus, a stand-in of the desktop portal's
// GlobalShortcuts, and screenshots for the notes.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

namespace {

int Run(const QString &Program, const QStringList &Args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(Program, Args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Notify calls on the bus, as dbus-monitor prints them.
class NotifyWatch {
public:
    NotifyWatch()
    {
        monitor.setProgram(QStringLiteral("dbus-monitor"));
        monitor.setArguments({QStringLiteral("--session"),
                              QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
        monitor.start();
        monitor.waitForStarted(10000);
        // dbus-monitor says nothing until it monitors; one Notify of our own
        // that comes through shows it does.
        for (int i = 0; i < 200 && !Seen(QStringLiteral("kurzo-test-ready")); ++i) {
            QDBusMessage notify = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            notify << QStringLiteral("test") << uint(0) << QString() << QStringLiteral("kurzo-test-ready")
                   << QString() << QStringList() << QVariantMap() << 1;
            QDBusConnection::sessionBus().call(notify, QDBus::Block, 5000);
            QTest::qWait(50);
        }
        // None of these stays on screen to take the test's action.
        Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    }
    ~NotifyWatch()
    {
        monitor.kill();
        monitor.waitForFinished(5000);
    }
    bool Seen(const QString &Text)
    {
        seen += QString::fromUtf8(monitor.readAllStandardOutput());
        return seen.contains(Text);
    }
    void Forget()
    {
        Seen(QString());
        seen.clear();
    }

private:
    QProcess monitor;
    QString seen;
};

// The documented GlobalShortcuts interface of the desktop portal, as much of
// it as Kurzo uses, on a connection of its own: it answers each request with
// success, keeps what it was asked, and can press the key.
class PortalStandIn : public QDBusVirtualObject {
public:
    explicit PortalStandIn(const QString &Address)
        : bus(QDBusConnection::connectToBus(Address, QStringLiteral("portal-stand-in")))
    {
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this);
        bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~PortalStandIn() override
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-stand-in"));
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &Message, const QDBusConnection &Connection) override
    {
        if (Message.interface() != u"org.freedesktop.portal.GlobalShortcuts")
            return false;
        const QList<QVariant> args = Message.arguments();
        QString sender = Message.service().mid(1);
        sender.replace(u'.', u'_');
        QVariantMap results;
        QVariantMap options;
        if (Message.member() == u"CreateSession" && args.size() == 1) {
            options = qdbus_cast<QVariantMap>(args[0]);
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            results.insert(QStringLiteral("session_handle"), session);
        } else if (Message.member() == u"BindShortcuts" && args.size() == 4) {
            boundSession = qdbus_cast<QDBusObjectPath>(args[0]).path();
            const QDBusArgument list = args[1].value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                ids << id;
                triggers << properties.value(QStringLiteral("preferred_trigger")).toString();
            }
            list.endArray();
            options = qdbus_cast<QVariantMap>(args[3]);
        } else {
            Connection.send(Message.createErrorReply(QDBusError::UnknownMethod, Message.member()));
            return true;
        }
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        Connection.send(Message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << uint(0) << results;
        Connection.send(response);
        return true;
    }

    void Press(const QString &Id)
    {
        QDBusMessage activated = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                            QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                            QStringLiteral("Activated"));
        activated << QVariant::fromValue(QDBusObjectPath(boundSession)) << Id << qulonglong(1) << QVariantMap();
        bus.send(activated);
    }

    QDBusConnection bus;
    QString session;
    QString boundSession;
    QStringList ids;
    QStringList triggers;
};

void Shot(const QString &Name)
{
    const QString folder = qEnvironmentVariable("KURZO_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Pictures for people, not a check: a moment for the other programs to draw.
    QTest::qWait(500);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + Name);
}

} // namespace
