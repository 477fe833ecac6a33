// The 设置 page on the offscreen platform: it shows the file's values, refuses
// what the loader would refuse, and saves to the same file, which the core's
// loader then reads without a problem; the window uses the saved values.

#include "DesktopSettings.h"
#include "IniLines.h"
#include "MessageBoxes.h"
#include "ServiceSettings.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// Every case uses the kurzo.ini in one temporary folder that lives for the whole run, and init
// rewrites that file before each case, so no case sees another case's saves.
class SettingsPageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    MessageSink previousSink;

    QString iniFile() const { return dir.filePath(QStringLiteral("kurzo.ini")); }

    // Opens the page with Open, runs Act on it while it shows, and returns
    // once the page has closed.
    static void onPage(const std::function<void()> &Open, const std::function<void(QDialog &)> &Act)
    {
        // The page is modal, so Open blocks in its own event loop. The zero timer queued first
        // runs inside that loop, finds the page and acts on it, then rejects it if it is still
        // open so that Open returns. A failed check inside the lambda returns before acted is set,
        // so the outer check fails too.
        bool acted = false;
        QTimer::singleShot(0, [&] {
            auto *page = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(page);
            QCOMPARE(page->objectName(), QStringLiteral("SettingsPage"));
            Act(*page);
            acted = true;
            if (page->isVisible())
                page->reject();
        });
        Open();
        QVERIFY(acted);
    }

    // Fields are found by an object name made of Settings and the ini key, so the tests address
    // each field by the key name the file uses.
    static QLineEdit *box(QDialog &Page, const char *Key)
    {
        return Page.findChild<QLineEdit *>(QStringLiteral("Settings") + QString::fromLatin1(Key));
    }
    static QPushButton *saveButton(QDialog &Page)
    {
        // The Save button of the page's button box named SettingsButtons.
        return Page.findChild<QDialogButtonBox *>(QStringLiteral("SettingsButtons"))->button(QDialogButtonBox::Save);
    }

private slots:
    void initTestCase()
    {
        // Loads the style resources and sets one style, so the page is shown under a real style;
        // the run stops here if that style cannot be set.
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        // The sink drops every message, so no message box can block the offscreen run.
        previousSink = SetMessageSink([](QWidget *, MessageKind, const QString &) {});
    }

    void cleanupTestCase() { SetMessageSink(previousSink); }

    // Each case starts from this file with a host and a timeout, and refusesWhatTheLoaderRefuses
    // compares against these exact bytes.
    void init()
    {
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Service]\nShareServiceHost=127.0.0.1:9\nRunTimeoutSeconds=30\n");
    }

    // Each row puts one value the loader would refuse into one field; the key names that field and
    // must appear in the problem text.
    void refusesWhatTheLoaderRefuses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("scheme") << "ShareServiceScheme" << "ftp";
        QTest::newRow("host with path") << "ShareServiceHost" << "127.0.0.1:9/x";
        QTest::newRow("app key") << "ShareAppKey" << "ABC";
        QTest::newRow("anti-forgery") << "ShareAntiForgeryValue" << "12345";
        QTest::newRow("timeout zero") << "RunTimeoutSeconds" << "0";
        QTest::newRow("api without slash") << "ApiUrl" << "https://links.example.org/api/v1";
        QTest::newRow("relative token file") << "ApiTokenFile" << "token.txt";
    }

    void refusesWhatTheLoaderRefuses()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:9")), dir.filePath(QStringLiteral("h.sqlite3")));
        window.SetSettingsFile(iniFile());
        onPage([&] { QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("ButtonSettings")), Qt::LeftButton); },
               [&](QDialog &page) {
                   // The page first shows the file's values and allows saving; a single bad field
                   // then disables Save.
                   QCOMPARE(box(page, "ShareServiceHost")->text(), QStringLiteral("127.0.0.1:9"));
                   QCOMPARE(box(page, "RunTimeoutSeconds")->text(), QStringLiteral("30"));
                   QVERIFY(saveButton(page)->isEnabled());
                   box(page, key.toLatin1().constData())->setText(value);
                   QVERIFY(!saveButton(page)->isEnabled());
                   const QString said = page.findChild<QLabel *>(QStringLiteral("SettingsProblem"))->text();
                   QVERIFY2(said.contains(key), qPrintable(said));
               });
        // Nothing was written.
        QFile ini(iniFile());
        // The file still holds exactly what init wrote, because Save was disabled and the page was
        // rejected.
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), QByteArray("[Service]\nShareServiceHost=127.0.0.1:9\nRunTimeoutSeconds=30\n"));
    }

    // Each edit of a hand-written file: the file before, the set, the file after.
    void iniLinesKeepTheFile_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");
        // The file has comments, a blank line, both spaced and unspaced keys, and a second section
        // holding x; each expected text is this file with one line changed.
        const QString file = QStringLiteral("; mine\n[Service]\n# the host\nShareServiceHost = a:1\n\n"
                                            "ShortLinkHost=a:1\n; end of service\n\n[Other]\nx = 1\n");
        QTest::newRow("value changed in place") << file << "Service" << "ShareServiceHost" << "b:2"
                                                << QString(file).replace(QStringLiteral("ShareServiceHost = a:1"), QStringLiteral("ShareServiceHost = b:2"));
        QTest::newRow("spacing of the line kept") << file << "Service" << "ShortLinkHost" << "b:2"
                                                  << QString(file).replace(QStringLiteral("ShortLinkHost=a:1"), QStringLiteral("ShortLinkHost=b:2"));
        // A new key goes after the section's last key line, before its trailing comment, and uses
        // the spaced form.
        QTest::newRow("new key after the section's last") << file << "Service" << "ApiUrl" << "http://h/"
            << QString(file).replace(QStringLiteral("ShortLinkHost=a:1\n"), QStringLiteral("ShortLinkHost=a:1\nApiUrl = http://h/\n"));
        QTest::newRow("empty value drops the key") << file << "Service" << "ShortLinkHost" << ""
                                                   << QString(file).remove(QStringLiteral("ShortLinkHost=a:1\n"));
        QTest::newRow("new section at the end") << file << "Desktop" << "KeepInTray" << "true"
                                                << file + QStringLiteral("\n[Desktop]\nKeepInTray = true\n");
        // Setting x in Service adds a new line there and leaves x = 1 in Other alone.
        QTest::newRow("same key in another section untouched") << file << "Service" << "x" << "2"
            << QString(file).replace(QStringLiteral("ShortLinkHost=a:1\n"), QStringLiteral("ShortLinkHost=a:1\nx = 2\n"));
        QTest::newRow("empty file") << "" << "Service" << "ShareServiceHost" << "a:1"
                                    << "[Service]\nShareServiceHost = a:1\n";
        QTest::newRow("colon form") << "[Service]\nShareAppKey: old\n" << "Service" << "ShareAppKey" << "new"
                                    << "[Service]\nShareAppKey: new\n";
        // Windows line ends come back as plain newlines.
        QTest::newRow("windows line ends") << "[Service]\r\nShareAppKey=old\r\n" << "Service" << "ShareAppKey"
                                           << "new" << "[Service]\nShareAppKey=new\n";
    }

    void iniLinesKeepTheFile()
    {
        QFETCH(QString, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, after);
        TIniLines lines(before);
        lines.Set(section, key, value);
        QCOMPARE(lines.Text(), after);
    }

    void desktopSettingsReadAsWritten()
    {
        {
            QFile ini(iniFile());
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // yes must read as true. A key text that cannot be parsed and a negative length fall
            // back to the built-in values, and the host list comes back lower-cased with the empty
            // entry dropped.
            ini.write("[Desktop]\nKeepInTray = yes\nShortcutKey = not a key at all\nWatchMinLength = -3\n"
                      "WatchSkipHosts = Example.ORG, , b.example\n");
        }
        DesktopSettings read = DesktopSettings::Read(iniFile());
        QVERIFY(read.KeepInTray);
        QCOMPARE(read.ShortcutKey, DesktopSettings{}.ShortcutKey);   // malformed: the built-in key
        QCOMPARE(read.WatchMinLength, DesktopSettings{}.WatchMinLength);
        QCOMPARE(read.WatchSkipHosts, (QStringList{QStringLiteral("example.org"), QStringLiteral("b.example")}));
        read.ShortcutKey = QStringLiteral("Ctrl+Shift+L");
        read.WatchClipboard = true;
        read.WatchMinLength = 12;
        // Writing and then reading again must return each changed field.
        QVERIFY(read.Write(iniFile()));
        const DesktopSettings back = DesktopSettings::Read(iniFile());
        QCOMPARE(back.ShortcutKey, QStringLiteral("Ctrl+Shift+L"));
        QVERIFY(back.WatchClipboard);
        QCOMPARE(back.WatchMinLength, 12);
        QCOMPARE(back.WatchSkipHosts, read.WatchSkipHosts);
        // No key at all is a choice of its own.
        read.ShortcutKey.clear();
        QVERIFY(read.Write(iniFile()));
        QCOMPARE(DesktopSettings::Read(iniFile()).ShortcutKey, QString());
    }

    // Saves through the page opened with Ctrl+, and checks the file with the core's loader rather
    // than the page's own reader, then checks that the window uses the saved values.
    void savesToTheSameFile()
    {
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:9")), dir.filePath(QStringLiteral("h.sqlite3")));
        window.SetSettingsFile(iniFile());
        window.show();
        QApplication::setActiveWindow(&window);
        // The window has to be active for the key press to reach its shortcut.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Ctrl+, opens it as the button does.
        onPage([&] { QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier); },
               [&](QDialog &page) {
                   box(page, "ShareServiceHost")->setText(QStringLiteral("127.0.0.1:8799"));
                   box(page, "ShortLinkHost")->setText(QStringLiteral("127.0.0.1:8799"));
                   box(page, "RunTimeoutSeconds")->setText(QString());  // back to the built-in value
                   box(page, "ApiUrl")->setText(QStringLiteral("https://links.example.org/api/v1/"));
                   box(page, "ApiTokenFile")->setText(QStringLiteral("~/.config/kurzo/token"));
                   QVERIFY(saveButton(page)->isEnabled());
                   QTest::mouseClick(saveButton(page), Qt::LeftButton);
                   // Save closes the page as accepted, so onPage has nothing left to reject.
                   QVERIFY(!page.isVisible());
                   QCOMPARE(page.result(), int(QDialog::Accepted));
               });
        const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings(iniFile().toStdString());
        QVERIFY(loaded.problems.empty());
        QCOMPARE(loaded.values.ShareServiceHost, std::string("127.0.0.1:8799"));
        QCOMPARE(loaded.values.ShortLinkHost, std::string("127.0.0.1:8799"));
        QCOMPARE(loaded.values.ApiUrl, std::string("https://links.example.org/api/v1/"));
        QCOMPARE(loaded.values.ApiTokenFile, std::string("~/.config/kurzo/token"));
        // The emptied timeout reads back as the built-in value.
        QCOMPARE(loaded.values.RunTimeoutSeconds, GetLinks::ServiceSettings::BuiltIn().RunTimeoutSeconds);
        // The window's next run uses them.
        QCOMPARE(window.CurrentSettings().ShareServiceHost, std::string("127.0.0.1:8799"));
        QCOMPARE(window.CurrentSettings().ApiUrl, std::string("https://links.example.org/api/v1/"));
        // The status bar confirms the save.
        QVERIFY(window.StatusPanelText(0).contains(QStringLiteral("设置已保存")));
    }
};

int RunSettingsPageTest(QApplication &, int argc, char *argv[])
{
    SettingsPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SettingsPageTest.moc"
