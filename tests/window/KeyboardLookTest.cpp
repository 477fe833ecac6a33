// Keyboard and look, on the offscreen platform: Enter presses a focused
// button as Space does, the tab bar shows where the focus is, and
// `kurzo --help` speaks Chinese under a Chinese locale.

#include "MessageBoxes.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <memory>

// Plays the same part as the recorder in the history tests: it collects the http URLs opened, and
// its slot's name must stay "open".
class KeyboardLookRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &Url) { opened << Url; }
};

class KeyboardLookTest : public QObject {
    Q_OBJECT

private:
    // One window is shared by every test function here. It is shown and made active once in
    // initTestCase, and it is destroyed in cleanupTestCase before the URL handler is removed.
    std::unique_ptr<TForm1> window;
    KeyboardLookRecorder recorder;
    MessageSink previousSink;

private slots:
    void initTestCase()
    {
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        // Every message is dropped, so no box can appear during these tests.
        previousSink = SetMessageSink([](QWidget *, MessageKind, const QString &) {});
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        window = std::make_unique<TForm1>(SettingsFor(QStringLiteral("127.0.0.1:9")));
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanupTestCase()
    {
        window.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        SetMessageSink(previousSink);
    }

    void enterPressesAFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Keys and modifiers are stored as int in the data columns. Keypad Enter carries
        // KeypadModifier, as a press on a real keypad does.
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    // Button4 opens the text of Edit_URL_JM through QDesktopServices, so each of the three keys
    // must record exactly one URL, and the same one.
    void enterPressesAFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        recorder.opened.clear();
        window->Edit_URL_JM->setText(QStringLiteral("http://127.0.0.1:9/s/Kz01"));
        window->Button4->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), window->Button4);
        QTest::keyClick(window->Button4, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened[0].toString(), QStringLiteral("http://127.0.0.1:9/s/Kz01"));
    }

    void enterLeavesADisabledButtonAlone()
    {
        recorder.opened.clear();
        window->Edit_URL_JM->setText(QStringLiteral("http://127.0.0.1:9/s/Kz01"));
        window->Button4->setFocus(Qt::TabFocusReason);
        // Disabled after taking focus, so the key reaches a focused but disabled button.
        window->Button4->setEnabled(false);
        QTest::keyClick(window->Button4, Qt::Key_Return);
        // Enabled again before the compare, so later tests find the button usable even when the
        // compare fails.
        window->Button4->setEnabled(true);
        QCOMPARE(recorder.opened.size(), 0);
    }

    void tabBarShowsFocus()
    {
        QTabBar *bar = window->PageControl1->tabBar();
        window->Edit_Url->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), window->Edit_Url);
        // The tab bar is grabbed once with focus in the edit and once with focus on the tab
        // widget; the two images must differ while keeping the same size.
        const QImage unfocused = bar->grab().toImage();
        window->PageControl1->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(bar->hasFocus());
        const QImage focused = bar->grab().toImage();
        QCOMPARE(focused.size(), unfocused.size());  // the mark takes no room
        QVERIFY2(focused != unfocused, "the focused tab bar looks different");
    }

    void helpIsChineseUnderAChineseLocale_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");
        QTest::newRow("zh_CN") << "zh_CN.UTF-8" << "用法：kurzo" << "Displays";
        // A traditional-Chinese locale also gets the Chinese help text, and no English.
        QTest::newRow("zh_TW") << "zh_TW.UTF-8" << "显示本帮助" << "Usage:";
        QTest::newRow("C") << "C" << "Usage: kurzo" << "用法";
    }

    void helpIsChineseUnderAChineseLocale()
    {
#ifndef KURZO_WINDOW_PROGRAM
        QSKIP("kurzo is not built");
#else
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        QProcess kurzo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These variables would override LANG, so they are removed and LANG alone picks the
        // language.
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), lang);
        kurzo.setProcessEnvironment(environment);
        // KURZO_WINDOW_PROGRAM is the program's path, set at build time; without it this test is
        // skipped.
        kurzo.start(QStringLiteral(KURZO_WINDOW_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(kurzo.waitForFinished(30000));
        QCOMPARE(kurzo.exitCode(), 0);
        const QString help = QString::fromUtf8(kurzo.readAllStandardOutput());
        QVERIFY2(help.contains(expected), qPrintable(help));
        QVERIFY2(!help.contains(absent), qPrintable(help));
#endif
    }
};

int RunKeyboardLookTest(QApplication &, int argc, char *argv[])
{
    KeyboardLookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeyboardLookTest.moc"
