/*
 * Binds one global key to the Activated signal, first through the desktop portal's GlobalShortcuts
 * interface over D-Bus. When the portal is missing, refuses or fails, it grabs the key on the X11
 * root window instead. Bind starts the chain: AskPortal creates a session, OnPortalResponse takes
 * the session handle and calls BindPortalKeys, and the second response marks the key bound. Each
 * portal step waits for a Response signal on a request path from NextRequestPath, and PortalStep
 * tells which step answered. The X11 path grabs the key under every Caps Lock and Num Lock
 * combination and matches presses in nativeEventFilter; Current records the active way, and Bound
 * reports it, with a user message on failure.
 */
#include "GlobalShortcut.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QKeySequence>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString ShortcutId = QStringLiteral("shorten-clipboard");

// Marshalled as the (sa{sv}) structures that make up the list BindShortcuts takes.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace {

QDBusArgument &operator<<(QDBusArgument &Argument, const PortalShortcut &Shortcut)
{
    Argument.beginStructure();
    Argument << Shortcut.id << Shortcut.properties;
    Argument.endStructure();
    return Argument;
}

const QDBusArgument &operator>>(const QDBusArgument &Argument, PortalShortcut &Shortcut)
{
    Argument.beginStructure();
    Argument >> Shortcut.id >> Shortcut.properties;
    Argument.endStructure();
    return Argument;
}

// The portal's trigger form (the XDG shortcuts form): "CTRL+ALT+k".
QString PortalTrigger(const QKeySequence &Sequence)
{
    // Only the first key combination of the sequence is used; "Ctrl+Alt+K" gives "CTRL+ALT+k".
    const QKeyCombination combination = Sequence[0];
    QString trigger;
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    if (mods & Qt::ControlModifier)
        trigger += QStringLiteral("CTRL+");
    if (mods & Qt::AltModifier)
        trigger += QStringLiteral("ALT+");
    if (mods & Qt::ShiftModifier)
        trigger += QStringLiteral("SHIFT+");
    if (mods & Qt::MetaModifier)
        trigger += QStringLiteral("LOGO+");
    return trigger + QKeySequence(combination.key()).toString(QKeySequence::PortableText).toLower();
}

Display *X11Display()
{
    // Null when there is no application object or the platform is not X11; GrabX11 then reports
    // that neither a portal nor X11 is available.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Alt maps to Mod1 and Meta to Mod4.
unsigned X11Mask(Qt::KeyboardModifiers Mods)
{
    unsigned mask = 0;
    if (Mods & Qt::ControlModifier)
        mask |= ControlMask;
    if (Mods & Qt::AltModifier)
        mask |= Mod1Mask;
    if (Mods & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (Mods & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

// The key's X11 name: letters in lower case, digits and named keys as Qt writes them.
KeySym X11KeySym(Qt::Key Key)
{
    const QString name = QKeySequence(Key).toString(QKeySequence::PortableText);
    // Single-character names are lowered so that "K" looks up the keysym k, the unshifted key.
    if (name.size() == 1)
        return XStringToKeysym(name.toLower().toLatin1().constData());
    return XStringToKeysym(name.toLatin1().constData());
}

// Masks that change nothing for the user: Caps Lock and Num Lock, on or off.
constexpr unsigned IgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Set by OnGrabError while GrabX11 has it installed; it lives at file level because an Xlib error
// handler takes no user data.
int GrabFailed = 0;
int OnGrabError(Display *, XErrorEvent *Event)
{
    // Only BadAccess, meaning another client already holds the grab, counts as a failure;
    // returning 0 ignores every error.
    if (Event->error_code == BadAccess)
        GrabFailed = 1;
    return 0;
}

} // namespace

TGlobalShortcut::TGlobalShortcut(QObject *Parent) : QObject(Parent)
{
    // Registering both the struct and its list lets QVariant carry them into the BindShortcuts
    // call.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

TGlobalShortcut::~TGlobalShortcut()
{
    // Releases any X11 grab; the portal session is left as it is.
    UngrabX11();
    if (FilterInstalled && qApp)
        qApp->removeNativeEventFilter(this);
}

void TGlobalShortcut::Bind(const QString &Key_)
{
    Key = Key_;
    // Releases a previous grab and resets Current, so no activation is passed on until the new
    // binding is confirmed.
    UngrabX11();
    Current = Way::Unbound;
    if (Key.isEmpty()) {
        emit Bound(Way::Unbound, {});
        return;
    }
    // An existing portal session is reused and CreateSession is skipped.
    if (!Session.isEmpty()) {
        BindPortalKeys();
        return;
    }
    AskPortal();
}

QString TGlobalShortcut::NextRequestPath(QString &Token)
{
    // Follows the portal's request handle form: the unique bus name ":1.42" loses its colon and
    // has dots turned to underscores, giving .../request/1_42/ plus the token. The Tokens counter
    // makes each path distinct.
    Token = QStringLiteral("kurzo%1").arg(++Tokens);
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, Token);
}

// Whether the portal has the interface is asked without waiting; no portal,
// or one without it, leaves the key to X11.
void TGlobalShortcut::AskPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        GrabX11();
        return;
    }
    QString token;
    PendingRequest = NextRequestPath(token);
    // Subscribing before the call means a Response that follows right after the reply is not
    // missed.
    bus.connect(PortalService, PendingRequest, RequestInterface, QStringLiteral("Response"), this,
                SLOT(OnPortalResponse(uint, QVariantMap)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, QStringLiteral("CreateSession"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("kurzo"));
    call << options;
    PortalStep = Step::CreatingSession;
    // Only an error reply is handled here, after at most 5000 ms; a success waits for the Response
    // signal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (QDBusPendingReply<QDBusObjectPath>(*watcher).isError()) {
            PortalStep = Step::Idle;
            GrabX11();
        }
    });
}

void TGlobalShortcut::BindPortalKeys()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString token;
    PendingRequest = NextRequestPath(token);
    bus.connect(PortalService, PendingRequest, RequestInterface, QStringLiteral("Response"), this,
                SLOT(OnPortalResponse(uint, QVariantMap)));
    PortalShortcut shortcut;
    shortcut.id = ShortcutId;
    shortcut.properties.insert(QStringLiteral("description"), QStringLiteral("缩短剪贴板中的网址"));
    shortcut.properties.insert(QStringLiteral("preferred_trigger"),
                               PortalTrigger(QKeySequence(Key, QKeySequence::PortableText)));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface, QStringLiteral("BindShortcuts"));
    // Arguments in order: session handle, the shortcut list, an empty parent window id, and the
    // options.
    call << QVariant::fromValue(QDBusObjectPath(Session)) << QVariant::fromValue(QList<PortalShortcut>{shortcut})
         << QString() << options;
    PortalStep = Step::BindingKeys;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (QDBusPendingReply<QDBusObjectPath>(*watcher).isError()) {
            PortalStep = Step::Idle;
            GrabX11();
        }
    });
}

void TGlobalShortcut::OnPortalResponse(uint Response, const QVariantMap &Results)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(PortalService, PendingRequest, RequestInterface, QStringLiteral("Response"), this,
                   SLOT(OnPortalResponse(uint, QVariantMap)));
    // Clears the step so that a later response is treated as neither step.
    const Step step = std::exchange(PortalStep, Step::Idle);
    if (Response != 0) {
        // Refused or cancelled by the user: the X11 grab, where there is X11.
        GrabX11();
        return;
    }
    if (step == Step::CreatingSession) {
        // Empty when the results lack session_handle, which sends the key to X11.
        Session = Results.value(QStringLiteral("session_handle")).toString();
        if (Session.isEmpty()) {
            GrabX11();
            return;
        }
        // Activated is subscribed once for each created session, before the keys are bound.
        bus.connect(PortalService, PortalPath, PortalInterface, QStringLiteral("Activated"), this,
                    SLOT(OnPortalActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        BindPortalKeys();
    } else if (step == Step::BindingKeys) {
        Current = Way::Portal;
        emit Bound(Way::Portal, {});
    }
}

void TGlobalShortcut::OnPortalActivated(const QDBusObjectPath &SessionPath, const QString &Id, qulonglong,
                                        const QVariantMap &)
{
    // Ignores activations for other sessions or ids, and any that arrive while the key is not
    // bound through the portal.
    if (SessionPath.path() == Session && Id == ShortcutId && Current == Way::Portal)
        emit Activated();
}

void TGlobalShortcut::GrabX11()
{
    Display *display = X11Display();
    if (!display) {
        emit Bound(Way::Unbound, QStringLiteral("这个桌面既没有提供全局快捷键门户，也不是 X11，无法设置快捷键 %1；"
                                             "可以在桌面的设置中把命令 kurzo --shorten-clipboard 绑定到一个键。")
                                  .arg(Key));
        return;
    }
    const QKeySequence sequence(Key, QKeySequence::PortableText);
    const QKeyCombination combination = sequence[0];
    const KeySym sym = X11KeySym(combination.key());
    // A keysym missing from the keyboard map gives keycode 0, the same as having no keysym.
    const unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
        emit Bound(Way::Unbound, QStringLiteral("快捷键 %1 中的键在这个键盘上没有，请在“设置”中换一个。").arg(Key));
        return;
    }
    const unsigned base = X11Mask(combination.keyboardModifiers());
    // Flushes earlier requests first so that their errors do not reach OnGrabError.
    XSync(display, False);
    GrabFailed = 0;
    XErrorHandler previous = XSetErrorHandler(OnGrabError);
    const Window root = DefaultRootWindow(display);
    // One grab per lock combination, so the key still fires with Caps Lock or Num Lock on.
    for (unsigned ignored : IgnoredMasks)
        XGrabKey(display, int(code), base | ignored, root, True, GrabModeAsync, GrabModeAsync);
    // Waits for the server to answer the grabs, so any BadAccess arrives while OnGrabError is
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    // Recorded before the failure check so that UngrabX11 releases the grabs that did succeed.
    GrabbedCode = code;
    for (unsigned ignored : IgnoredMasks)
        GrabbedMasks.push_back(base | ignored);
    if (GrabFailed) {
        UngrabX11();
        emit Bound(Way::Unbound, QStringLiteral("快捷键 %1 已被别的程序占用，请在“设置”中换一个。").arg(Key));
        return;
    }
    // The filter is installed once and stays until the destructor removes it.
    if (!FilterInstalled) {
        qApp->installNativeEventFilter(this);
        FilterInstalled = true;
    }
    Current = Way::X11;
    emit Bound(Way::X11, {});
}

void TGlobalShortcut::UngrabX11()
{
    // Without a display, only the stored code and masks are cleared.
    if (Display *display = X11Display(); display && GrabbedCode) {
        const Window root = DefaultRootWindow(display);
        for (unsigned mask : GrabbedMasks)
            XUngrabKey(display, int(GrabbedCode), mask, root);
        XFlush(display);
    }
    GrabbedCode = 0;
    GrabbedMasks.clear();
}

bool TGlobalShortcut::nativeEventFilter(const QByteArray &EventType, void *Message, qintptr *)
{
    if (Current != Way::X11 || EventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(Message);
    // The high bit marks an event sent by another client; masking it off lets those count as key
    // presses too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (press->detail != GrabbedCode)
        return false;
    // Lock bits are dropped from the press, and GrabbedMasks.front() is the base mask with no lock
    // bits, so Ctrl+Alt+K pressed with Num Lock on matches a Ctrl+Alt+K binding.
    const unsigned state = press->state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
    if (GrabbedMasks.empty() || state != (GrabbedMasks.front() & ~(LockMask | Mod2Mask)))
        return false;
    emit Activated();
    // Returning true keeps the press from reaching Qt.
    return true;
}
