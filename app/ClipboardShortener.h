#pragma once
// Shortens the link on the clipboard (or the primary selection) off the
// window's thread, puts the short link on the clipboard, and says so in a
// notification whose action puts the long link back; a failure is a
// notification with the whole reason.

#include "ServiceSettings.h"
#include "ServiceStarter.h"

#include <QClipboard>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <thread>

class TNotifier;

class TClipboardShortener : public QObject {
    Q_OBJECT

public:
    // Settings: the values in force when a shortening starts. Made: a link
    // was made (for the history).
    TClipboardShortener(TNotifier &Notifier, std::function<GetLinks::ServiceSettings()> Settings,
                        std::function<std::optional<ServiceStarter::Plan>()> LocalService,
                        QObject *Parent = nullptr);
    ~TClipboardShortener() override;

    // Shortens the link that Mode holds; one at a time (a second ask while one
    // runs is said and dropped).
    void ShortenFrom(QClipboard::Mode Mode);
    // Shortens Link, already found (the clipboard watcher's).
    void Shorten(const QString &Link);
    bool IsRunning() const { return Run.joinable(); }
    // Told each text just before Kurzo puts it on the clipboard (the short
    // link, or the long one back), so that the watcher leaves it alone.
    std::function<void(const QString &)> OwnCopy;

signals:
    void Made(const QString &ShortLink, const QString &LongLink);
    // Ended, whatever the outcome; Said: what the notification said.
    void Ended(bool Made, const QString &Said);

private:
    void Finish(const QString &LongLink, const QString &ShortLink, const QString &Failure);

    TNotifier &Notifier;
    std::function<GetLinks::ServiceSettings()> Settings;
    std::function<std::optional<ServiceStarter::Plan>()> LocalService;
    std::jthread Run;
};
