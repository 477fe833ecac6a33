// Kurzo on a desktop of its own (desktop-session.sh: Xvfb, a private session
// bus, openbox, tint2, dunst): the tray's menu, the X11 shortcut, the
// desktop-portal shortcut against a stand-in of the portal on the same bus,
// notifications and their undo, the clipboard watcher, a second start
// handing over, and the settings file edited by hand.

#include "ClipboardShortener.h"
#include "ClipboardWatcher.h"
#include "Desktop.h"
#include "DesktopBus.h"
#include "GlobalShortcut.h"
#include "History.h"
#include "MessageBoxes.h"
#include "SettingsPage.h"
#include "StyleManager.h"
#include "TrayIcon.h"
#include "Unit1.h"

#include "DesktopSession.h"
#include "SharePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QTimer>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>


// Test class for Kurzo's desktop side, run inside the private session that desktop-session.sh sets
// up. Each test function, and each data row, gets a fresh temporary directory and share service
// from init. It builds its own TForm1 and TDesktop through start, and cleanup tears them down
// again. Message boxes never block a test: initTestCase installs a sink that only collects their
// text in boxes, and cleanupTestCase puts the earlier sink back.
class DesktopTest : public QObject {
    Q_OBJECT

private:
    // Holds kurzo.ini and history.sqlite3 for one test function; it is reset last in cleanup,
    // after everything that reads its files.
    std::unique_ptr<QTemporaryDir> dir;
    // Test share service: its host goes into the ini, and tests compare against its shortLink and
    // the long links it was sent.
    std::unique_ptr<SharePage> share;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TDesktop> desktop;
    // The sink in force before initTestCase, restored by cleanupTestCase.
    MessageSink previousSink;
    QStringList boxes;

    QString iniFile() const { return dir->filePath(QStringLiteral("kurzo.ini")); }
    QString shortLink() const { return QString::fromStdString(share->shortLink()); }

    // Truncates kurzo.ini and writes a leading comment line plus a [Service] section that points
    // both the share service and the short-link host at share's host. Desktop is then appended
    // verbatim, so callers supply their own section header, e.g. "\n[Desktop]\nKeepInTray =
    // true\n". The leading comment is what settingsPageChangesTheKey later checks survived a save.
    void writeIni(const QByteArray &Desktop)
    {
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QString host = share->host();
        ini.write("; the test's own service\n[Service]\nShareServiceHost = " + host.toUtf8() +
                  "\nShareAppKey = 0123456789abcdef0123456789abcdef\nShareAntiForgeryValue = 4321\n"
                  "ShortLinkHost = " + host.toUtf8() + "\n" + Desktop);
    }

    // Order matters here: the ini must exist before it is loaded, the form is told the settings
    // file before TDesktop is built on it, and TDesktop gets the same path so it can follow later
    // edits.
    void start(const QByteArray &Desktop = {})
    {
        writeIni(Desktop);
        const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings(iniFile().toStdString());
        // The ternary keeps problems[0] from being read when the vector is empty; on failure the
        // first problem's text becomes the test message.
        QVERIFY2(loaded.problems.empty(), loaded.problems.empty() ? "" : loaded.problems[0].c_str());
        form = std::make_unique<TForm1>(loaded.values, dir->filePath(QStringLiteral("history.sqlite3")));
        form->SetSettingsFile(iniFile());
        // Built after form and destroyed before it in cleanup, since it is constructed from *form.
        desktop = std::make_unique<TDesktop>(*form, iniFile());
    }

    static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    // Whether Key gave the X11 grab (there is no portal on this bus).
    void waitForShortcut()
    {
        // Binding completes asynchronously, so this polls for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(desktop->Shortcut().BoundWay() == TGlobalShortcut::Way::X11, 10000);
    }

private slots:
    void initTestCase()
    {
        // Without the session bus or on a platform other than xcb, none of the later tests could
        // reach the tray, xdotool, dunst or the bus.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under desktop-session.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        TStyleManager::InitResources();
        // The sink only records text, so no modal box waits for a click during a test.
        previousSink = SetMessageSink([this](QWidget *, MessageKind, const QString &Text) { boxes << Text; });
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        share = std::make_unique<SharePage>(0);
        boxes.clear();
    }

    // Reset order: desktop before the form it was built from, and dir last because the history
    // file and the ini live in it.
    void cleanup()
    {
        desktop.reset();
        form.reset();
        share.reset();
        dir.reset();
    }

    void cleanupTestCase() { SetMessageSink(previousSink); }

    void trayMenuCopiesARecentLink()
    {
        start();
        // Recorded oldest first, so the menu should show New2 as TrayRecent0 and Old1 as
        // TrayRecent1.
        form->RecordLink(QStringLiteral("http://127.0.0.1:9/s/Old1"), QStringLiteral("https://example.org/older"));
        form->RecordLink(QStringLiteral("http://127.0.0.1:9/s/New2"), QStringLiteral("https://example.org/newest"));
        QTRY_VERIFY_WITH_TIMEOUT(TTrayIcon::Available(), 20000);
        desktop->ShowTray();
        TTrayIcon *tray = desktop->Tray();
        QVERIFY(tray);
        // xdotool clicks at the icon's centre, so the tray must have a real place on screen first.
        QTRY_VERIFY_WITH_TIMEOUT(!tray->Geometry().isEmpty(), 20000);
        QMenu *menu = tray->Menu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->findChild<QAction *>(QStringLiteral("TrayRecent1")), 10000);
        QCOMPARE(menu->findChild<QAction *>(QStringLiteral("TrayRecent0"))->toolTip(),
                 QStringLiteral("http://127.0.0.1:9/s/New2\nhttps://example.org/newest"));

        // Puts other text on the clipboard first, so the final compare can only pass through the
        // menu's choice.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        const QPoint at = tray->Geometry().center();
        // Button 3 is a right click at the icon's centre on the real X server, which opens the
        // tray's context menu.
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        Shot(QStringLiteral("tray-menu.png"));
        // The first line that can be chosen is the newest link.
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QStringLiteral("http://127.0.0.1:9/s/New2"), 10000);
    }

    void x11ShortcutShortensTheClipboardAndUndoPutsItBack()
    {
        // Started before the shortcut so every Notify from this test is captured; its constructor
        // also closes notifications already on screen.
        NotifyWatch notes;
        start();
        waitForShortcut();
        const QString longLink = QStringLiteral("https://example.org/a/long/path?with=query&and=more");
        QGuiApplication::clipboard()->setText(longLink);
        // ctrl+alt+k is the key in force with no [Desktop] section; settingsPageChangesTheKey
        // finds the same default on the page.
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+k")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), shortLink(), 20000);
        // The short link must appear in a Notify call printed by dbus-monitor, not only on the
        // clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(notes.Seen(shortLink()), 10000);
        // Exactly one request reached the service, carrying the copied link.
        QCOMPARE(share->sentLongLinks(), std::vector<std::string>{longLink.toStdString()});
        Shot(QStringLiteral("notification.png"));
        // The notification's one action puts the long link back.
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")}) == 0 &&
                                     clipboard() == longLink,
                                 20000);
        // The link went into the history too.
        THistory history(form->HistoryFile());
        const std::vector<HistoryEntry> entries = history.Entries();
        QCOMPARE(entries.size(), size_t(1));
        QCOMPARE(entries[0].longLink, longLink);
    }

    // Three rows: text that is no link, an empty clipboard, and a valid link with the service
    // unreachable. The last row expects two parts of the message, and every part must appear both
    // in Ended's text and in a notification.
    void failureIsANotificationWithTheWholeReason_data()
    {
        QTest::addColumn<QString>("copied");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("no link") << "just words" << true << QStringList{"剪贴板中的文字不是网址"};
        QTest::newRow("empty") << "" << true << QStringList{"剪贴板是空的"};
        QTest::newRow("service stopped") << "https://example.org/x" << false
                                         << QStringList{"没有在运行", "systemctl --user start kurzo-share.socket"};
    }

    void failureIsANotificationWithTheWholeReason()
    {
        QFETCH(QString, copied);
        QFETCH(bool, serviceUp);
        QFETCH(QStringList, said);
        // Constructed for every row, but its host is only applied to the form when serviceUp is
        // false.
        const RefusingPort closed;
        NotifyWatch notes;
        start();
        if (!serviceUp)
            form->ApplySettings(SettingsFor(closed.host()));
        QGuiApplication::clipboard()->setText(copied);
        // The spy exists before ShortenClipboard so an Ended emitted early is not missed.
        QSignalSpy ended(&desktop->Shortener(), &TClipboardShortener::Ended);
        desktop->ShortenClipboard();
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        // Ended carries success as argument 0 and the message as argument 1; false here means
        // failure.
        QCOMPARE(ended[0][0].toBool(), false);
        const QString text = ended[0][1].toString();
        for (const QString &part : said) {
            // Prints the whole message if a part is missing.
            QVERIFY2(text.contains(part), qPrintable(text));
            QTRY_VERIFY_WITH_TIMEOUT(notes.Seen(part), 10000);
        }
        if (!serviceUp)
            Shot(QStringLiteral("failure-said-whole.png"));
        // Failure leaves the clipboard as it was, e.g. "just words" stays "just words".
        QCOMPARE(clipboard(), copied);
    }

    void watcherShortensACopiedLinkAndLeavesTheExceptionsAlone()
    {
        // Turns the watcher on and lists skip.example.net as a host to pass over.
        start("\n[Desktop]\n; watch the clipboard\nWatchClipboard = true\nWatchSkipHosts = skip.example.net\n");
        QVERIFY(desktop->Current().WatchClipboard);
        // Earlier tests' notifications off the screen: the first one shown is this test's.
        QCOMPARE(Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}), 0);
        const QString first = QStringLiteral("https://example.org/first/long/enough/to/be/watched");
        QGuiApplication::clipboard()->setText(first);
        // No key is pressed: the watcher alone replaces the copied link.
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), shortLink(), 20000);
        // Undone from its notification: the long link is back, and stays long.
        QTRY_VERIFY_WITH_TIMEOUT(Run(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")}) == 0 &&
                                     clipboard() == first,
                                 20000);
        // Left alone: a link on the short-link host, a listed host (and its
        // subdomain), one shorter than the setting. The next long one shows
        // that each was seen and passed over before it.
        const QString leftAlone[] = {shortLink() + QStringLiteral("/and/more/to/be/long/enough"),
                                     QStringLiteral("https://skip.example.net/a/long/enough/path/to/watch"),
                                     QStringLiteral("https://www.skip.example.net/a/long/enough/path/too"),
                                     QStringLiteral("https://example.org/short")};
        // Each link is read back at once. Whether the watcher passed it over shows only in the
        // final sentLongLinks compare, which must hold just first and second.
        for (const QString &link : leftAlone) {
            QGuiApplication::clipboard()->setText(link);
            QCOMPARE(clipboard(), link);
        }
        const QString second = QStringLiteral("https://example.org/second/long/enough/to/be/watched");
        QGuiApplication::clipboard()->setText(second);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), shortLink(), 20000);
        // Any left-alone link that had been sent would appear between first and second.
        QCOMPARE(share->sentLongLinks(), (std::vector<std::string>{first.toStdString(), second.toStdString()}));
    }

    void secondStartHandsOverAndEnds()
    {
#ifdef KURZO_WINDOW_PROGRAM
        // Set up before the second process starts so its Notify is recorded.
        NotifyWatch notes;
        start();
        // This instance takes the bus name first, so the second process finds it running.
        QVERIFY(desktop->ClaimBus());
        const QString longLink = QStringLiteral("https://example.org/handed/over");
        QGuiApplication::clipboard()->setText(longLink);
        // The second process reads the same ini and keeps its data under dir.
        const QStringList env = {QStringLiteral("KURZO_SETTINGS=") + iniFile(),
                                 QStringLiteral("KURZO_NO_SERVICE_START=1"),
                                 QStringLiteral("XDG_DATA_HOME=") + dir->filePath(QStringLiteral("data"))};
        QProcess second;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // section(0, 0) is the name before the first '=', and section(1) is everything after it,
        // so a value containing '=' keeps it.
        for (const QString &pair : env)
            e.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        second.setProcessEnvironment(e);
        second.setProcessChannelMode(QProcess::ForwardedChannels);

        // The desktop entry's action: the running Kurzo shortens, this one ends.
        second.start(QStringLiteral(KURZO_WINDOW_PROGRAM), {QStringLiteral("--shorten-clipboard")});
        QVERIFY(second.waitForStarted(10000));
        // The second process must end on its own, with exit code 0, within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        // The shortening is done by this process, which still owns the clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), shortLink(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(notes.Seen(shortLink()), 10000);

        // A plain second start raises the window and ends.
        form->hide();
        second.start(QStringLiteral(KURZO_WINDOW_PROGRAM), {});
        QVERIFY(second.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 10000);
#else
        QSKIP("the window program is not built");
#endif
    }

    void desktopEntryHasTheAction()
    {
        // Reads the desktop entry from the source tree and checks the action's lines as plain
        // text.
        QFile entry(QStringLiteral(KURZO_SOURCE_DIR "/res/kurzo.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY2(text.contains(QStringLiteral("Actions=shorten-clipboard;")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("[Desktop Action shorten-clipboard]")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Name[zh_CN]=缩短剪贴板中的网址")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Exec=kurzo --shorten-clipboard")), qPrintable(text));
    }

    void portalShortcutIsAskedForAndPressed()
    {
        PortalStandIn portal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(portal.bus.isConnected());
        TGlobalShortcut key;
        QSignalSpy bound(&key, &TGlobalShortcut::Bound);
        QSignalSpy pressed(&key, &TGlobalShortcut::Activated);
        key.Bind(QStringLiteral("Ctrl+Alt+P"));
        QTRY_VERIFY_WITH_TIMEOUT(bound.count() == 1, 10000);
        QCOMPARE(bound[0][0].value<TGlobalShortcut::Way>(), TGlobalShortcut::Way::Portal);
        QCOMPARE(portal.ids, QStringList{QStringLiteral("shorten-clipboard")});
        // The key is passed as "Ctrl+Alt+P" and reaches the portal as the trigger "CTRL+ALT+p".
        QCOMPARE(portal.triggers, QStringList{QStringLiteral("CTRL+ALT+p")});
        // BindShortcuts must use the session handle that CreateSession returned.
        QCOMPARE(portal.boundSession, portal.session);
        // An activation for an id that was never bound goes first; only shorten-clipboard presses
        // are expected to reach Activated.
        portal.Press(QStringLiteral("something-else"));
        portal.Press(QStringLiteral("shorten-clipboard"));
        QTRY_VERIFY_WITH_TIMEOUT(pressed.count() == 1, 10000);
        // The X11 key stays free while the portal holds it.
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+p")}), 0);
        // The count reaches 2 only with this second portal press, after the X11 key press.
        portal.Press(QStringLiteral("shorten-clipboard"));
        QTRY_VERIFY_WITH_TIMEOUT(pressed.count() == 2, 10000);
    }

    // The 设置 page's desktop half: a new key is written to the file and the
    // shortcut is bound again, and the old key no longer shortens.
    void settingsPageChangesTheKey()
    {
        start();
        waitForShortcut();
        QSignalSpy bound(&desktop->Shortcut(), &TGlobalShortcut::Bound);
        bool acted = false;
        // OpenSettings does not return until the page closes, so this timer does the page's work
        // inside the dialog's event loop. acted stays false if a check in the lambda fails and
        // returns from it early.
        QTimer::singleShot(0, [&] {
            auto *page = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(page);
            auto *key = page->findChild<QKeySequenceEdit *>(QStringLiteral("SettingsShortcutKey"));
            QVERIFY(key);
            QCOMPARE(key->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+K")));
            key->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+J")));
            page->findChild<QCheckBox *>(QStringLiteral("SettingsUsePrimarySelection"))->setChecked(true);
            page->findChild<QDialogButtonBox *>(QStringLiteral("SettingsButtons"))->button(QDialogButtonBox::Save)->click();
            acted = true;
        });
        form->OpenSettings();
        QVERIFY(acted);
        // Saving rebinds the shortcut; wait until it is bound again through X11.
        QTRY_VERIFY_WITH_TIMEOUT(bound.count() >= 1 && desktop->Shortcut().BoundWay() == TGlobalShortcut::Way::X11,
                                 10000);
        QCOMPARE(desktop->Current().ShortcutKey, QStringLiteral("Ctrl+Alt+J"));
        QVERIFY(desktop->Current().UsePrimarySelection);
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(ini.readAll());
        // The file still starts with writeIni's comment and section, so the key was written into
        // the existing file.
        QVERIFY2(text.startsWith(QStringLiteral("; the test's own service\n[Service]")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("ShortcutKey = Ctrl+Alt+J")), qPrintable(text));

        // Now the key reads the selected text, not the clipboard.
        const QString selected = QStringLiteral("https://example.org/selected/text");
        // Different links on the clipboard and the selection, so sentLongLinks shows which one the
        // key read.
        QGuiApplication::clipboard()->setText(QStringLiteral("https://example.org/on/the/clipboard"));
        QGuiApplication::clipboard()->setText(selected, QClipboard::Selection);
        QSignalSpy ended(&desktop->Shortener(), &TClipboardShortener::Ended);
        // The old key is pressed first. Exactly one Ended, carrying only the selected link, shows
        // that only the new key shortened.
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+k")}), 0);
        QCOMPARE(Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+j")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 20000);
        QCOMPARE(share->sentLongLinks(), std::vector<std::string>{selected.toStdString()});
        QCOMPARE(clipboard(), shortLink());
    }

    void keptInTrayAndStartedWithTheSession()
    {
        start("\n[Desktop]\nKeepInTray = true\n");
        QTRY_VERIFY_WITH_TIMEOUT(TTrayIcon::Available(), 20000);
        desktop->ShowTray();
        QSignalSpy closed(form.get(), &TForm1::Closed);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The close box keeps Kurzo in the tray; 退出 ends it.
        QVERIFY(!form->close());
        QVERIFY(!form->isVisible());
        QCOMPARE(closed.count(), 0);
        // Raise brings the hidden window back.
        form->Raise();
        QVERIFY(form->isVisible());
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // The quit button is the one path that emits Closed.
        QCOMPARE(closed.count(), 1);

        // Autostart writes the session's entry, started in the tray, and takes it away again.
        const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/kurzo.desktop");
        QFile::remove(entry);
        // The ini is rewritten while Kurzo runs; TDesktop notices the change without a restart.
        writeIni("\n[Desktop]\nAutostart = true\n");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 10000);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The entry starts this test's own executable with --tray.
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + QApplication::applicationFilePath() + QStringLiteral(" --tray\n")),
                 qPrintable(text));
        writeIni("\n[Desktop]\nAutostart = false\n");
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entry), 10000);
    }

    void handEditTakesEffectAndSavingKeepsTheFile()
    {
        start();
        QSignalSpy reloaded(desktop.get(), &TDesktop::SettingsReloaded);
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QByteArray text = ini.readAll();
        ini.close();
        // A hand edit: change one [Service] value and append a [Desktop] section carrying a '#'
        // comment.
        text.replace("ShareAntiForgeryValue = 4321", "ShareAntiForgeryValue = 9876");
        text += "\n[Desktop]\n# keep me\nKeepInTray = true\n";
        {
            QFile out(iniFile());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
        }
        // The reload must reach the form's service settings and the desktop's own settings.
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 1 && form->CurrentSettings().ShareAntiForgeryValue == "9876",
                                 10000);
        QVERIFY(desktop->Current().KeepInTray);

        // The page shows what is in force, and saving keeps comments and order.
        TSettingsPage page(iniFile());
        auto *appKey = page.findChild<QLineEdit *>(QStringLiteral("SettingsShareAntiForgeryValue"));
        QVERIFY(appKey);
        QCOMPARE(appKey->text(), QStringLiteral("9876"));
        appKey->setText(QStringLiteral("1111"));
        QVERIFY(page.Save());
        // Byte-for-byte compare: both comments, the key order and every other line must stay
        // exactly as written by hand, with only the one value changed.
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QByteArray expected = text;
        expected.replace("ShareAntiForgeryValue = 9876", "ShareAntiForgeryValue = 1111");
        QCOMPARE(ini.readAll(), expected);
    }
};

int main(int argc, char *argv[])
{
    // The application must exist before the test object and its widgets.
    QApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopTest.moc"
