// Not a test: draws the window as each failure leaves it, and the boxes it
// opens, into PNG files for the notes. Usage: window_screens FOLDER
// (under Xvfb: QT_QPA_PLATFORM=xcb DISPLAY=:N).

#include "HistoryPage.h"
#include "ServiceStarter.h"
#include "StyleManager.h"
#include "QtChinese.h"
#include "SongFont.h"
#include "Unit1.h"

#include "SharePage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// The output folder from the one command-line argument; main sets it before the first shot, and
// every PNG is written directly inside it.
QString Folder;

// Saves the widget as it is painted now to Folder/Name.png, then prints Name on stdout so the
// caller sees which shots were made; for example "1-refused-panel" becomes
// FOLDER/1-refused-panel.png.
void Shoot(QWidget *W, const char *Name)
{
    W->grab().save(Folder + u'/' + QString::fromLatin1(Name) + QStringLiteral(".png"));
    std::printf("%s\n", Name);
}

// Grabs the next modal box as Name and closes it.
void ShootNextBox(const char *Name)
{
    // Armed before the call that opens the box, because a modal box runs its own event loop and
    // the caller is blocked until it closes; the 300 ms give the box time to lay out and paint. If
    // no modal widget is up by then, nothing is saved.
    QTimer::singleShot(300, [Name] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            Shoot(box, Name);
            box->close();
        }
    });
}

// Polls in 20 ms steps while handling events, so connected lambdas can set Done; after Ms
// milliseconds it gives up without saying so. For example, Ms 60000 allows at most 3000 waits.
void WaitFor(const bool &Done, int Ms)
{
    for (int waited = 0; !Done && waited < Ms; waited += 20)
        QTest::qWait(20);
}

// Types Link into the link box, presses 短网址 and waits up to a minute for ShortLinkCommandEnded;
// the connection is made before the click so an early end is still seen.
void Press(TForm1 &W, const QString &Link)
{
    W.Edit_Url->setText(Link);
    bool ended = false;
    QObject::connect(&W, &TForm1::ShortLinkCommandEnded, [&] { ended = true; });
    QTest::mouseClick(W.Button3, Qt::LeftButton);
    WaitFor(ended, 60000);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Exactly one argument, the folder; anything else exits with 2 before a window is made.
    if (argc != 2)
        return 2;
    Folder = QString::fromLocal8Bit(argv[1]);
    // Translations, font and style are set before any window exists so each window is built with
    // them.
    LoadQtChinese(app);
    QApplication::setFont(SongFont(13));
    TStyleManager::InitResources();
    TStyleManager::TrySetStyle(QStringLiteral("Amakrits"));
    // Holds each scene's history database; it is removed when main returns.
    QTemporaryDir dir;

    {   // A refusal whose sentence is longer than the panel; then its box.
        // With 1000 failing answers every attempt of the run fails with HTTP 403 and this title,
        // leaving the long refusal sentence in panel 0.
        SharePage refusing(1000);
        refusing.failWith(403, "拒绝访问 - Kurzo");
        TForm1 w(SettingsFor(refusing.host()), dir.filePath(QStringLiteral("a.sqlite3")));
        w.show();
        (void)QTest::qWaitForWindowExposed(&w);
        Press(w, QStringLiteral("http://example.test/refused"));
        Shoot(&w, "1-refused-panel");
        ShootNextBox("1-refused-box");
        // Clicking panel 0 opens the box with the whole sentence; ShootNextBox, armed just before,
        // grabs and closes it.
        QTest::mouseClick(w.StatusBar1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel0")), Qt::LeftButton);
    }
    {   // Progress while the service does not answer; then Esc.
        // Hang: requests are taken but never answered, so the run is still in progress when the
        // shot is taken.
        SharePage silent(0, true);
        TForm1 w(SettingsFor(silent.host()), dir.filePath(QStringLiteral("b.sqlite3")));
        w.show();
        // The window is made active so the Esc below reaches its focused widget.
        QApplication::setActiveWindow(&w);
        (void)QTest::qWaitForWindowActive(&w);
        w.Edit_Url->setText(QStringLiteral("http://example.test/slow"));
        QTest::mouseClick(w.Button3, Qt::LeftButton);
        QTest::qWait(2500);
        Shoot(&w, "2-progress");
        bool ended = false;
        QObject::connect(&w, &TForm1::ShortLinkCommandEnded, [&] { ended = true; });
        // Esc on the focused widget is what cancels the run; the wait then lasts until
        // ShortLinkCommandEnded.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        WaitFor(ended, 10000);
        Shoot(&w, "2-cancelled");
    }
    {   // The built-in service's store cannot be opened.
        const QString data = dir.filePath(QStringLiteral("kurzo"));
        // A folder at the database's path leaves the built-in service a store it cannot open.
        QDir().mkpath(data + QStringLiteral("/links.sqlite3"));
        ServiceStarter::Plan plan = ServiceStarter::BuiltInPlan();
        // Port from the process id, in 40001 to 60000: pid 12345 gives 1 + 40000 + 12345 = 52346,
        // so runs with different pids seldom meet on one port.
        plan.port = 1 + 40000 + int(::getpid() % 20000);
        plan.arguments = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(plan.port),
                          QStringLiteral("--db"), data + QStringLiteral("/links.sqlite3")};
        plan.logFile = data + QStringLiteral("/kurzo-share.log");
        plan.pidFile.clear();
#ifdef KURZO_SHARE_PROGRAM
        // When the build defines KURZO_SHARE_PROGRAM, that program is started instead of the
        // built-in plan's own.
        plan.program = QStringLiteral(KURZO_SHARE_PROGRAM);
#endif
        // The window's settings point at the plan's port, so its check meets the service just
        // started there.
        TForm1 w(SettingsFor(QStringLiteral("127.0.0.1:%1").arg(plan.port)), dir.filePath(QStringLiteral("c.sqlite3")));
        w.show();
        (void)QTest::qWaitForWindowExposed(&w);
        bool checked = false;
        // Connected before StartLocalService so a check that ends quickly is not missed.
        QObject::connect(&w, &TForm1::LocalServiceChecked, [&] { checked = true; });
        w.StartLocalService(plan);
        WaitFor(checked, 30000);
        Shoot(&w, "3-store-unusable");
        ShootNextBox("3-store-unusable-box");
        QTest::mouseClick(w.StatusBar1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel0")), Qt::LeftButton);
    }
    {   // A damaged history file, and the question before 删除.
        // 4096 bytes of 'x' are not a database, so the window finds its history damaged when it
        // opens the file.
        const QString bad = dir.filePath(QStringLiteral("bad.sqlite3"));
        QFile garbage(bad);
        garbage.open(QIODevice::WriteOnly);
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        // FailFirst 0: every request gets the short link at once.
        SharePage share(0);
        TForm1 w(SettingsFor(share.host()), bad);
        w.show();
        (void)QTest::qWaitForWindowExposed(&w);
        // The timer fires while Press below runs the event loop, so the box is grabbed if it is up
        // by then.
        ShootNextBox("4-history-damaged-box");
        Press(w, QStringLiteral("http://example.test/one"));

        // A second window with a fresh history file, so its history page holds the one link kept
        // below.
        TForm1 h(SettingsFor(share.host()), dir.filePath(QStringLiteral("good.sqlite3")));
        h.show();
        (void)QTest::qWaitForWindowExposed(&h);
        Press(h, QStringLiteral("http://example.test/kept"));
        // Index 2 is the history page; the wait lets it fill and paint its row.
        h.PageControl1->setCurrentIndex(2);
        QTest::qWait(500);
        Shoot(&h, "5-history-page");
        ShootNextBox("5-delete-question");
        QTest::mouseClick(h.findChild<QPushButton *>(QStringLiteral("HistoryDelete")), Qt::LeftButton);

        // The timer sets the run timeout on the settings page to "0" and shoots the page with that
        // problem before closing it.
        h.SetSettingsFile(dir.filePath(QStringLiteral("kurzo.ini")));
        QTimer::singleShot(300, [] {
            if (QWidget *page = QApplication::activeModalWidget()) {
                page->findChild<QLineEdit *>(QStringLiteral("SettingsRunTimeoutSeconds"))->setText(QStringLiteral("0"));
                Shoot(page, "6-settings-problem");
                page->close();
            }
        });
        // Page 1 is made current before ButtonSettings is clicked.
        h.PageControl1->setCurrentIndex(1);
        QTest::mouseClick(h.findChild<QPushButton *>(QStringLiteral("ButtonSettings")), Qt::LeftButton);
    }
    return 0;
}
