#pragma once
// Desktop notifications through org.freedesktop.Notifications on the
// session bus, with at most one action each. Every call is asynchronous: the
// window's thread never waits for the notification daemon.

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class TNotifier : public QObject {
    Q_OBJECT

public:
    explicit TNotifier(QObject *Parent = nullptr);

    // Shows Summary and Body; with ActionLabel, a button that runs Action.
    // Without a notification daemon nothing is shown and nothing fails.
    void Notify(const QString &Summary, const QString &Body, const QString &ActionLabel = {},
                std::function<void()> Action = {});

signals:
    // The daemon took a notification (for tests and the screenshots).
    void Shown(uint Id);

private slots:
    void OnActionInvoked(uint Id, const QString &Key);
    void OnClosed(uint Id, uint Reason);

private:
    QHash<uint, std::function<void()>> Actions;
};
