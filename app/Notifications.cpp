/*
 * Shows desktop notifications through the freedesktop Notify method on the session bus, and runs a
 * stored callback when the daemon reports that its button was pressed. The constructor subscribes
 * to the daemon's ActionInvoked and NotificationClosed signals. Notify sends the call without
 * waiting, and when the reply brings the notification's id, it files the callback under that id in
 * Actions. OnActionInvoked runs the callback for an id, and OnClosed drops it. Without a connected
 * session bus, both the constructor and Notify return without doing anything.
 */
#include "Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString ActionKey = QStringLiteral("kurzo-action");

// A notification that stays a while: long enough to reach its action.
constexpr int ShownMs = 10000;

} // namespace

TNotifier::TNotifier(QObject *Parent) : QObject(Parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // These signals arrive for every notification on this path, including those of other programs.
    // The key check and the id lookup decide whether anything runs.
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
}

void TNotifier::Notify(const QString &Summary, const QString &Body, const QString &ActionLabel,
                       std::function<void()> Action)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QStringList actions;
    // The actions list holds key and label pairs. A button is offered only when there is both a
    // label and a callable.
    if (!ActionLabel.isEmpty() && Action)
        actions << ActionKey << ActionLabel;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kurzo"));
    // The arguments follow the order of Notify: app name, replaces-id 0 for a new notification,
    // icon, summary, body, actions, hints and timeout. The body is escaped because daemons may
    // read it as markup.
    call << QStringLiteral("Kurzo") << uint(0) << QStringLiteral("kurzo") << Summary << Body.toHtmlEscaped()
         << actions << hints << ShownMs;
    // 5000 ms is the D-Bus call timeout. The watcher is parented to the notifier, so it is
    // destroyed with it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, action = std::move(Action)](QDBusPendingCallWatcher *) {
                // deleteLater keeps the watcher alive while its reply is read below.
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError())
                    return;
                const uint id = reply.value();
                // The callback is filed under the id from the reply. QHash::insert replaces any
                // older entry under a reused id.
                if (action)
                    Actions.insert(id, action);
                emit Shown(id);
            });
}

void TNotifier::OnActionInvoked(uint Id, const QString &Key)
{
    if (Key != ActionKey)
        return;
    // take removes the entry, so each callback runs at most once.
    if (const auto action = Actions.take(Id))
        action();
}

void TNotifier::OnClosed(uint Id, uint)
{
    // Some daemons close a notification before they say its action was
    // chosen; the action is kept a moment longer for them.
    if (!Actions.contains(Id))
        return;
    // The lambda is tied to this as its context object, so if the notifier is destroyed first, the
    // queued removal is dropped and never touches freed memory.
    QMetaObject::invokeMethod(this, [this, Id] { Actions.remove(Id); }, Qt::QueuedConnection);
}
