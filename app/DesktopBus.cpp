/*
 * Holds one instance per session on the bus: Claim exports this object's scriptable slots and
 * takes the well-known name, and the destructor releases both only if Claim succeeded. HandOver is
 * the other side, used by a later start to call a method on the running one. Incoming calls are
 * re-emitted as signals for the desktop code to handle.
 */
#include "DesktopBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace DesktopBus {

bool HandOver(const QString &Method, int TimeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString name = QString::fromLatin1(ServiceName);
    QDBusConnectionInterface *names = bus.interface();
    // Checked first so that with no owner HandOver returns at once instead of waiting TimeoutMs.
    if (!names || !names->isServiceRegistered(name).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(ObjectPath),
                                                       QString::fromLatin1(Interface), Method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, TimeoutMs);
    // An error reply or a timeout counts as not handed over.
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace DesktopBus

TDesktopBus::TDesktopBus(QObject *Parent) : QObject(Parent) {}

TDesktopBus::~TDesktopBus()
{
    if (Claimed) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(DesktopBus::ObjectPath));
        bus.unregisterService(QString::fromLatin1(DesktopBus::ServiceName));
    }
}

bool TDesktopBus::Claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object first, so that a call that comes the moment the name is
    // ours finds it.
    if (!bus.registerObject(QString::fromLatin1(DesktopBus::ObjectPath), this,
                            QDBusConnection::ExportScriptableSlots))
        return false;
    // Without queueing: a second Kurzo that loses the race hands over instead.
    if (!bus.registerService(QString::fromLatin1(DesktopBus::ServiceName))) {
        // Removed again so a failed Claim leaves nothing exported.
        bus.unregisterObject(QString::fromLatin1(DesktopBus::ObjectPath));
        return false;
    }
    Claimed = true;
    return true;
}

void TDesktopBus::Activate()
{
    emit ActivateAsked();
}

void TDesktopBus::ShortenClipboard()
{
    emit ShortenClipboardAsked();
}
