// What the window says while and after a run, on the offscreen platform: the
// whole failure sentence behind its short form, Esc as the way out of a
// wait, the attempt and time left while it lasts, and history-store problems
// said in Chinese.

#include "History.h"
#include "MessageBoxes.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "Ports.h"
#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QProcess>

#include "ServiceStarter.h"

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A real kurzo-share on a loopback port, with its store in a folder of its own.
class LocalShare {
public:
    // Picks a free port and starts kurzo-share listening on host(), with its database and log in
    // the temporary folder. It then polls every 20 ms until the port answers, the process has
    // exited, or 20 s have passed. Without KURZO_SHARE_PROGRAM nothing is started and port stays
    // 0.
    LocalShare()
    {
#ifdef KURZO_SHARE_PROGRAM
        port = KurzoTest::FreePort();
        process.setProgram(QStringLiteral(KURZO_SHARE_PROGRAM));
        process.setArguments({QStringLiteral("--listen"), host(), QStringLiteral("--db"),
                              dir.filePath(QStringLiteral("links.sqlite3")), QStringLiteral("--app-key"),
                              QStringLiteral("0123456789abcdef0123456789abcdef"),
                              QStringLiteral("--anti-forgery"), QStringLiteral("4321"),
                              QStringLiteral("--log"), dir.filePath(QStringLiteral("requests.log"))});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!ServiceStarter::Answers(QStringLiteral("127.0.0.1"), port, 100ms) &&
               process.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < until)
            QTest::qWait(20);
#endif
    }
    // Asks the process to end and waits 10 s, then kills it and waits up to 5 s more.
    ~LocalShare()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
    // False when nothing was started, since port is still 0 then.
    bool Answers() const { return port > 0 && ServiceStarter::Answers(QStringLiteral("127.0.0.1"), port, 1s); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

private:
    // Declared before process, because the constructor's arguments take paths inside it.
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
};

} // namespace

class RunFeedbackTest : public QObject {
    Q_OBJECT

private:
    // One message from the sink, its kind and its text, kept in the order received.
    struct Said {
        MessageKind kind;
        QString text;
    };
    std::vector<Said> boxes;
    MessageSink previousSink;

    static QLabel *sentencePanel(TForm1 &Window)
    {
        return Window.StatusBar1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"));
    }

    // An active window is needed for keyboard focus to reach its widgets.
    static void showActive(TForm1 &Window)
    {
        Window.show();
        QApplication::setActiveWindow(&Window);
        QVERIFY(QTest::qWaitForWindowActive(&Window));
    }

    // The seconds left that panel 0 gives; -1 when it gives none.
    static int secondsLeft(const QString &Shown)
    {
        static const QRegularExpression left(QStringLiteral("还剩 (\\d+) 秒"));
        const QRegularExpressionMatch m = left.match(Shown);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        previousSink = SetMessageSink([this](QWidget *, MessageKind Kind, const QString &Text) {
            boxes.push_back({Kind, Text});
        });
    }

    void init() { boxes.clear(); }

    void cleanupTestCase() { SetMessageSink(previousSink); }

    void failureIsWholeBehindItsShortForm()
    {
        // The 403 failure carries a 120-character title, which makes the failure sentence too long
        // for panel 0.
        SharePage refusing(1000);
        const std::string title(120, 'T');
        refusing.failWith(403, title);
        TForm1 window(SettingsFor(refusing.host()), QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        showActive(window);
        window.Edit_Url->setText(QStringLiteral("http://example.test/refused"));
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);

        QLabel *panel = sentencePanel(window);
        QVERIFY(panel);
        const QString whole = window.StatusPanelText(0);
        QVERIFY2(whole.contains(QString::fromStdString(title)), qPrintable(whole));
        // The panel keeps its width and shows a cut form that ends in an ellipsis.
        QCOMPARE(panel->width(), 300);
        QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width());
        QVERIFY2(panel->text().endsWith(u'…'), qPrintable(panel->text()));
        // chopped(1) removes the ellipsis, so the text shown must be the start of the whole
        // sentence.
        QVERIFY(whole.startsWith(panel->text().chopped(1)));
        QCOMPARE(panel->toolTip(), whole);
        // A failed run puts its sentence in the panel and opens no box.
        QVERIFY(boxes.empty());

        // A click shows the whole sentence in a box.
        QTest::mouseClick(panel, Qt::LeftButton);
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, whole);
        QCOMPARE(boxes[0].kind, MessageKind::Warning);

        // So does the keyboard: the cut panel is a Tab stop, and Enter opens it.
        QCOMPARE(panel->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        panel->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), panel);
        QTest::keyClick(panel, Qt::Key_Return);
        QCOMPARE(boxes.size(), size_t(2));
        QCOMPARE(boxes[1].text, whole);
    }

    // Each row gives the app key, the link to shorten, and the parts that the failure sentence
    // must contain.
    void reasonComesFromTheAnswer_data()
    {
        QTest::addColumn<QString>("appKey");
        QTest::addColumn<QString>("longLink");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("wrong app key") << "ffffffffffffffffffffffffffffffff" << "http://example.test/"
                                       << QStringList{"应用密钥（appkey）缺失或不正确", "请检查设置 ShareAppKey"};
        QTest::newRow("not a web address") << "0123456789abcdef0123456789abcdef" << "hello"
                                           << QStringList{"只能缩短以 http:// 或 https:// 开头的网址"};
        QTest::newRow("ftp") << "0123456789abcdef0123456789abcdef" << "ftp://example.test/"
                             << QStringList{"只能缩短以 http:// 或 https:// 开头的网址"};
    }

    void reasonComesFromTheAnswer()
    {
#ifndef KURZO_SHARE_PROGRAM
        QSKIP("kurzo-share is not built");
#else
        QFETCH(QString, appKey);
        QFETCH(QString, longLink);
        QFETCH(QStringList, said);
        // The app key given to LocalShare is the one used in the second and third rows, so those
        // rows fail only because of their links.
        const LocalShare share;
        QVERIFY(share.Answers());
        auto settings = SettingsFor(share.host());
        settings.ShareAppKey = appKey.toStdString();
        TForm1 window(settings, QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        window.Edit_Url->setText(longLink);
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        const QString whole = window.StatusPanelText(0);
        // Each failure is reported after a single request.
        QVERIFY2(whole.startsWith(QStringLiteral("未能取得短网址（1 次请求）")), qPrintable(whole));
        for (const QString &part : said)
            QVERIFY2(whole.contains(part), qPrintable(whole));
        QVERIFY(boxes.empty());
#endif
    }

    void shortSentenceIsShownAsIs()
    {
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:9")),
                      QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        // Clicking Button5 sets "复制成功...", which fits in the panel, so no cut is made.
        QTest::mouseClick(window.Button5, Qt::LeftButton);
        QLabel *panel = sentencePanel(window);
        QCOMPARE(panel->text(), QStringLiteral("复制成功..."));
        // Nothing more to read: not a Tab stop.
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
    }

    void escapeCancelsARun()
    {
        SharePage silent(0, true);
        TForm1 window(SettingsFor(silent.host()), QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        showActive(window);
        window.Edit_Url->setText(QStringLiteral("http://example.test/slow"));
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        // The wait is for the share page to have seen the first request while the run is still
        // going.
        QTRY_VERIFY_WITH_TIMEOUT(silent.requests() == 1, 10000);
        // The run's progress reaches the window through its event queue, a moment after the request.
        QTRY_VERIFY_WITH_TIMEOUT(window.StatusPanelText(0).contains(QStringLiteral("第 1/101 次请求")), 10000);

        const QString progress = window.StatusPanelText(0);
        QVERIFY2(progress.contains(QStringLiteral("Esc")), qPrintable(progress));
        const int left = secondsLeft(progress);
        // While the first of 101 requests is going, the time shown must lie between 110 and 120
        // seconds.
        QVERIFY2(left >= 110 && left <= 120, qPrintable(progress));

        // Esc is sent to whichever widget has focus, so cancelling does not depend on where focus
        // is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 10000);
        QVERIFY(!window.IsRunning());
        QVERIFY(window.Button3->isEnabled());
        QVERIFY(!window.Edit_Url->isReadOnly());
        const QString said = window.StatusPanelText(0);
        QVERIFY2(said.startsWith(QStringLiteral("已取消")), qPrintable(said));
        // After cancelling, no further request reaches the page.
        QCOMPARE(silent.requests(), 1);
        QVERIFY(boxes.empty());

        // Esc with no run going changes nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(window.StatusPanelText(0), said);
    }

    void timeLeftCountsDownToTheRunsEnd()
    {
        SharePage silent(0, true);
        auto settings = SettingsFor(silent.host());
        // A 3 s limit makes the countdown start at 3 and keeps the run short.
        settings.RunTimeoutSeconds = 3;
        TForm1 window(settings, QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        window.Edit_Url->setText(QStringLiteral("http://example.test/slow"));
        std::vector<int> shown;
        // Every 20 ms the timer reads panel 0 and records a seconds-left value only while the run
        // lasts and only when it changes, giving for example 3, 2, 1. Each value must then be
        // lower than the one before it.
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            if (const int left = secondsLeft(window.StatusPanelText(0));
                window.IsRunning() && left >= 0 && (shown.empty() || shown.back() != left))
                shown.push_back(left);
        });
        watcher.start(20);
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 30000);
        QVERIFY2(shown.size() >= 2, "the seconds left went down while the run lasted");
        QCOMPARE(shown.front(), 3);
        for (size_t i = 1; i < shown.size(); ++i)
            QVERIFY(shown[i] < shown[i - 1]);
        const QString said = window.StatusPanelText(0);
        // Once the limit has passed, the final sentence names the 3 seconds.
        QVERIFY2(said.contains(QStringLiteral("超过 3 秒")), qPrintable(said));
    }

    void historyProblemsAreSaidInChinese_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << QByteArray(4096, 'x') << "这不是历史记录数据库文件";
        QTest::newRow("not a database, short") << QByteArray(600, 'y') << "这不是历史记录数据库文件";
        // Empty content marks the case where a real history is damaged in the middle.
        QTest::newRow("damaged inside") << QByteArray() << "已损坏";
    }

    void historyProblemsAreSaidInChinese()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
        if (!content.isEmpty()) {
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(content);
        } else {
            // A real history whose pages are then overwritten in the middle.
            {
                THistory history(path);
                for (int i = 0; i < 200; ++i)
                    QVERIFY(history.Add(QStringLiteral("http://127.0.0.1:9/s/%1").arg(i), QString(200, u'a')));
            }
            QFile damaged(path);
            QVERIFY(damaged.open(QIODevice::ReadWrite));
            damaged.seek(4096);
            damaged.write(QByteArray(8192, '\xA5'));
        }
        SharePage share(0);
        TForm1 window(SettingsFor(share.host()), path);
        window.Edit_Url->setText(QStringLiteral("http://example.test/one"));
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        // The run itself succeeds, so the one box is the history problem.
        QCOMPARE(boxes.size(), size_t(1));
        const QString said = boxes[0].text;
        QVERIFY2(said.contains(reason), qPrintable(said));
        // Besides the file's name, no English: SQLite's own sentence stays out.
        QString rest = said;
        rest.remove(path);
        // Three or more Latin letters in a row count as an English word; single letters and pairs
        // are allowed.
        static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
        QVERIFY2(!rest.contains(word), qPrintable(said));
    }

    void historyFileIsMadeOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.sqlite3"));
        {
            THistory older(path);
            QVERIFY(older.Add(QStringLiteral("http://127.0.0.1:9/s/old"), QStringLiteral("http://example.test/")));
        }
        // The older file is given read rights for group and others.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        THistory history(path);
        // Opening the file must remove every group and other right, leaving only the owner's.
        QVERIFY(history.Open());
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }
};

// The runner calls this with its shared application, and qExec runs this object's private slots
// with the given arguments.
int RunRunFeedbackTest(QApplication &, int argc, char *argv[])
{
    RunFeedbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RunFeedbackTest.moc"
