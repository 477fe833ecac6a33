#pragma once
// One Kurzo per session: the first one owns a well-known name on the session
// bus and answers there; a later start hands its work to it and ends.

#include <QObject>
#include <QString>

namespace DesktopBus {

inline constexpr auto ServiceName = "io.kurzo.Kurzo";
inline constexpr auto ObjectPath = "/io/kurzo/Kurzo";
inline constexpr auto Interface = "io.kurzo.Kurzo";

// Asks the running Kurzo, if there is one, to do Method ("Activate" or
// "ShortenClipboard"); true when it answered within TimeoutMs. False, at
// once, without a session bus or without a running Kurzo.
bool HandOver(const QString &Method, int TimeoutMs);

} // namespace DesktopBus

// The object the running Kurzo shows on the bus; its calls come as signals
// on the window's thread.
class TDesktopBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.kurzo.Kurzo")

public:
    explicit TDesktopBus(QObject *Parent = nullptr);
    ~TDesktopBus() override;

    // Takes the name; false when there is no session bus or another owns it.
    bool Claim();

public slots:
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE void ShortenClipboard();
    // Answers, and does nothing: whether a Kurzo runs.
    Q_SCRIPTABLE void Ping() {}

signals:
    void ActivateAsked();
    void ShortenClipboardAsked();

private:
    bool Claimed = false;
};
