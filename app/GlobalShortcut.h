#pragma once
// One key for the whole desktop: through the desktop portal's
// GlobalShortcuts interface where the portal offers it (Wayland, and X11
// desktops that have it; the portal asks the user to confirm the key), and
// an X11 key grab on the root window otherwise.

#include <QAbstractNativeEventFilter>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

class TGlobalShortcut : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    enum class Way { Unbound, Portal, X11 };

    explicit TGlobalShortcut(QObject *Parent = nullptr);
    ~TGlobalShortcut() override;

    // Binds Key (Qt's portable text, e.g. "Ctrl+Alt+K"; empty: none). The
    // portal is asked first, without waiting for it; Bound says which way won.
    void Bind(const QString &Key);
    Way BoundWay() const { return Current; }

    bool nativeEventFilter(const QByteArray &EventType, void *Message, qintptr *Result) override;

signals:
    void Activated();
    // Which way holds the key now; Problem: why none does, in Chinese.
    void Bound(TGlobalShortcut::Way Way, const QString &Problem);

private slots:
    void OnPortalResponse(uint Response, const QVariantMap &Results);
    void OnPortalActivated(const QDBusObjectPath &Session, const QString &Id, qulonglong Timestamp,
                           const QVariantMap &Options);

private:
    void AskPortal();
    void BindPortalKeys();
    void GrabX11();
    void UngrabX11();
    QString NextRequestPath(QString &Token);

    QString Key;
    Way Current = Way::Unbound;
    QString Session;          // the portal's session, once made
    QString PendingRequest;   // the portal request whose answer is awaited
    enum class Step { Idle, CreatingSession, BindingKeys } PortalStep = Step::Idle;
    int Tokens = 0;
    // The X11 grab: key code and each modifier mask it was grabbed with.
    unsigned GrabbedCode = 0;
    std::vector<unsigned> GrabbedMasks;
    bool FilterInstalled = false;
};
