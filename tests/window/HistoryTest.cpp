// The history page on the offscreen platform: only links really made go in,
// newest first, at most a thousand; copy, open, delete; the QR code of the
// selected link reads back as that link; a history file that cannot be used
// is said once and the window goes on without it. Each test has its own folder.

#include "History.h"
#include "HistoryPage.h"
#include "HistoryWindow.h"
#include "MessageBoxes.h"
#include "QrCodeView.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// Collects the URLs that QDesktopServices hands to it for http, so opening a link records it
// instead of starting a browser. The slot's name must stay "open", the string given to
// setUrlHandler.
class HistoryUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &Url) { opened << Url; }
};

class HistoryTest : public QObject {
    Q_OBJECT

private:
    // Remade in init for each test function, so every test starts with an empty folder; file()
    // points at kurzo/history.sqlite3 inside it, whose subfolder need not exist yet.
    std::unique_ptr<QTemporaryDir> dir;
    // Texts of warning messages caught by the sink; the tests check that there are none, or
    // exactly one.
    QStringList warnings;
    // The sinks in place before this test are saved so that cleanupTestCase can put them back.
    MessageSink previousSink;
    QuestionSink previousQuestions;
    HistoryUrlRecorder recorder;

    QString file() const { return dir->filePath(QStringLiteral("kurzo/history.sqlite3")); }

    // Types the link and clicks Button3, then waits up to 60 s for ShortLinkCommandEnded to have
    // fired once. The spy is made before the click so that a quick end is not missed. It then
    // waits for the history page's read, if the page exists.
    static void shorten(TForm1 &Window, const QString &LongLink)
    {
        Window.Edit_Url->setText(LongLink);
        QSignalSpy ended(&Window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(Window.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        waitForHistory(Window);
    }

    // Null until the history page has been shown once, since the page is built then.
    static QTableWidget *table(TForm1 &Window)
    {
        return Window.findChild<QTableWidget *>(QStringLiteral("HistoryTable"));
    }

    // Cell texts of one column, top row first: column 0 holds the time, 1 the short link and 2 the
    // long link, as the tests compare them. The table is used without a check, so call this only
    // after showHistory.
    static QStringList column(TForm1 &Window, int Column)
    {
        QStringList cells;
        QTableWidget *t = table(Window);
        for (int row = 0; row < t->rowCount(); ++row)
            cells << t->item(row, Column)->text();
        return cells;
    }

    // Switching to TabSheet3 builds the page the first time; the wait then lets its read finish
    // before any cell is looked at.
    static void showHistory(TForm1 &Window)
    {
        Window.PageControl1->setCurrentWidget(Window.findChild<QWidget *>(QStringLiteral("TabSheet3")));
        waitForHistory(Window);
    }

    // The page reads the history off the window's thread.
    static void waitForHistory(TForm1 &Window)
    {
        // When the page has not been built there is no read to wait for.
        if (auto *page = Window.findChild<THistoryPage *>(QStringLiteral("HistoryPage")))
            QTRY_VERIFY_WITH_TIMEOUT(!page->IsLoading(), 30000);
    }

private slots:
    void initTestCase()
    {
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        // Only warnings are stored; messages of other kinds are dropped.
        previousSink = SetMessageSink([this](QWidget *, MessageKind Kind, const QString &Text) {
            if (Kind == MessageKind::Warning)
                warnings << Text;
        });
        // Registered before any window opens, so every http link opened by any test goes to the
        // recorder.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        // 删除 asks first; these tests answer yes (the question itself is HistoryKeyboardTest's).
        previousQuestions = SetQuestionSink([](QWidget *, const QString &) { return true; });
    }

    // Runs before each test function. Replacing the old QTemporaryDir removes its folder, and the
    // cleared lists keep counts from leaking between tests.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        warnings.clear();
        recorder.opened.clear();
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        SetMessageSink(previousSink);
        SetQuestionSink(previousQuestions);
    }

    // The first window's run ends without a short link, since the output edit stays empty, and the
    // test checks that such a run leaves no row.
    void onlyMadeLinksGoIn()
    {
        SharePage busy(1000);
        {
            // Kept in its own scope so that this window is destroyed before the second one opens
            // the same file.
            TForm1 window(SettingsFor(busy.host()), file());
            // The page is built when first shown: the window starts without it.
            QVERIFY(!table(window));
            shorten(window, QStringLiteral("http://example.test/failed"));
            QCOMPARE(window.Edit_URL_JM->text(), QString());
            showHistory(window);
            QCOMPARE(table(window)->rowCount(), 0);
        }

        SharePage share(0);
        TForm1 window(SettingsFor(share.host()), file());
        showHistory(window);  // shown before the run: the new row must appear in it
        shorten(window, QStringLiteral("http://example.test/first"));
        shorten(window, QStringLiteral("http://example.test/第二"));
        const QString link = QString::fromStdString(share.shortLink());
        // Both runs get the page's single short link, and rows are newest first, so the second
        // long link heads column 2.
        QCOMPARE(column(window, 1), QStringList({link, link}));
        QCOMPARE(column(window, 2),
                 QStringList({QStringLiteral("http://example.test/第二"), QStringLiteral("http://example.test/first")}));
        // The time column has minute precision; the 120 s margin covers the cut seconds and a slow
        // run.
        const QDateTime shown = QDateTime::fromString(column(window, 0).value(0), QStringLiteral("yyyy-MM-dd HH:mm"));
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime())) < 120);

        // Kept in the file for the next session.
        THistory again(file());
        const std::vector<HistoryEntry> kept = again.Entries();
        QCOMPARE(kept.size(), size_t(2));
        QCOMPARE(kept[0].longLink, QStringLiteral("http://example.test/第二"));
        QVERIFY(warnings.isEmpty());
    }

    // Adds MaxEntries + 5 entries, timed at start + 0 through start + MaxEntries + 4 seconds. With
    // five too many, entries 0 to 4 drop out, so the newest is number MaxEntries + 4 and the
    // oldest kept is number 5. The made time is compared as whole seconds.
    void newestFirstAndBounded()
    {
        THistory history(file());
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < THistory::MaxEntries + 5; ++i)
            QVERIFY(history.Add(QStringLiteral("http://127.0.0.1:9/s/%1").arg(i),
                                QStringLiteral("http://example.test/%1").arg(i), start.addSecs(i)));
        const std::vector<HistoryEntry> entries = history.Entries();
        QCOMPARE(int(entries.size()), THistory::MaxEntries);
        QCOMPARE(entries.front().shortLink, QStringLiteral("http://127.0.0.1:9/s/%1").arg(THistory::MaxEntries + 4));
        QCOMPARE(entries.back().shortLink, QStringLiteral("http://127.0.0.1:9/s/5"));
        QCOMPARE(entries.front().made.toSecsSinceEpoch(), start.addSecs(THistory::MaxEntries + 4).toSecsSinceEpoch());
        QVERIFY(!history.TakeProblem());
    }

    void copyOpenDeleteAndQrCode()
    {
        {
            THistory history(file());
            QVERIFY(history.Add(QStringLiteral("http://127.0.0.1:9/s/Old01"), QStringLiteral("http://example.test/old")));
            QVERIFY(history.Add(QStringLiteral("http://127.0.0.1:9/s/New01"), QStringLiteral("http://example.test/new")));
        }
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:9")), file());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        showHistory(window);
        QTableWidget *t = table(window);
        QCOMPARE(t->rowCount(), 2);
        auto *qr = window.findChild<TQrCodeView *>(QStringLiteral("HistoryQrCode"));
        QVERIFY(qr);
        QCOMPARE(qr->Text(), QStringLiteral("http://127.0.0.1:9/s/New01"));  // the newest is selected

        t->selectRow(1);
        QCOMPARE(qr->Text(), QStringLiteral("http://127.0.0.1:9/s/Old01"));
        // The drawn code reads back as the link.
        const QString png = dir->filePath(QStringLiteral("qr.png"));
        QVERIFY(qr->grab().save(png));
        // The test fails, and does not skip, when zbarimg cannot be found on the path.
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        QVERIFY2(!zbarimg.isEmpty(), "zbarimg (zbar-tools) reads the QR code back");
        QProcess zbar;
        // --raw prints only the decoded data and -q quiets the rest, so the trimmed output must
        // equal the link exactly.
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), png});
        QVERIFY(zbar.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), QStringLiteral("http://127.0.0.1:9/s/Old01"));

        // The clipboard is first set to another text, so the compare below shows that the copy
        // really happened.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("HistoryCopy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:9/s/Old01"));
        QCOMPARE(window.StatusPanelText(0), QStringLiteral("复制成功..."));

        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("HistoryOpen")), Qt::LeftButton);
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened[0].toString(), QStringLiteral("http://127.0.0.1:9/s/Old01"));

        // Deleting the selected Old01 row leaves only New01, which is then selected and drawn. The
        // question sink set in initTestCase answers yes, and the reread shows that the row is gone
        // from the file too.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("HistoryDelete")), Qt::LeftButton);
        QCOMPARE(column(window, 1), QStringList({QStringLiteral("http://127.0.0.1:9/s/New01")}));
        QCOMPARE(qr->Text(), QStringLiteral("http://127.0.0.1:9/s/New01"));
        THistory reread(file());
        QCOMPARE(reread.Entries().size(), size_t(1));

        // Deleting the last row empties the table, clears the QR text and disables the copy
        // button.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("HistoryDelete")), Qt::LeftButton);
        QCOMPARE(t->rowCount(), 0);
        QCOMPARE(qr->Text(), QString());
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("HistoryCopy"))->isEnabled());
        QVERIFY(warnings.isEmpty());
    }

    // Links too long for the page are whole in the detail line's tooltip and
    // in the history window, which can be made larger and searched.
    void longLinksCanBeReadWhole()
    {
        SharePage share(0);
        TForm1 window(SettingsFor(share.host()), file());
        // The 300 x's make the link too long to fit, and the "/end" tail shows that the cut is
        // made in the middle, not at the end.
        const QString longLink = QStringLiteral("http://example.test/") + QString(300, u'x') + QStringLiteral("/end");
        shorten(window, QStringLiteral("http://example.test/other"));
        shorten(window, longLink);
        showHistory(window);
        auto *page = window.findChild<THistoryPage *>(QStringLiteral("HistoryPage"));
        QVERIFY(page);
        const QString shortLink = QString::fromStdString(share.shortLink());
        // DetailText gives the whole pair, with nothing cut out.
        QCOMPARE(page->DetailText(), shortLink + QStringLiteral(" ← ") + longLink);
        auto *detail = page->findChild<QLabel *>(QStringLiteral("HistoryDetail"));
        QVERIFY(detail->toolTip().contains(longLink));
        // The short link whole, the long one cut in its middle.
        QVERIFY2(detail->text().startsWith(shortLink + QStringLiteral(" ← http://")) &&
                     detail->text().endsWith(QStringLiteral("/end")) && detail->text().contains(u'…'),
                 qPrintable(detail->text()));

        auto *button = page->findChild<QPushButton *>(QStringLiteral("HistoryWindowButton"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        auto *big = window.findChild<THistoryWindow *>(QStringLiteral("HistoryWindow"));
        QVERIFY(big);
        // The spy may be made after Loaded has already fired, so the wait also passes once the
        // window's selection is already the short link.
        QSignalSpy loaded(big, &THistoryWindow::Loaded);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 || big->SelectedShortLink() == shortLink, 30000);
        QVERIFY(big->isVisible());
        // It can be made smaller than its longest link, and larger.
        QVERIFY(big->minimumSize() != big->maximumSize());
        // The width hint must stay below 600, far less than the long link needs, so the window can
        // be narrower than its longest link.
        QVERIFY2(big->minimumSizeHint().width() < 600, qPrintable(QString::number(big->minimumSizeHint().width())));
        QVERIFY2(big->DetailText().contains(longLink), qPrintable(big->DetailText()));
        auto *table = big->findChild<QTableWidget *>(QStringLiteral("HistoryWindowTable"));
        QCOMPARE(table->item(0, 2)->text(), longLink);
        // The screenshot is taken only when KURZO_SHOTS names a folder.
        if (const QString shots = qEnvironmentVariable("KURZO_SHOTS"); !shots.isEmpty())
            big->grab().save(shots + QStringLiteral("/history-window.png"));

        // Search, then Ctrl+C copies the one found.
        big->findChild<QLineEdit *>(QStringLiteral("HistoryWindowSearch"))->setText(QStringLiteral("other"));
        QVERIFY2(big->DetailText().contains(QStringLiteral("http://example.test/other")), qPrintable(big->DetailText()));
        QGuiApplication::clipboard()->clear();
        table->setFocus();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        // The short link is the same for both rows, so the clipboard holds the page's one short
        // link whichever row the search found.
        QCOMPARE(QGuiApplication::clipboard()->text(), shortLink);
        big->findChild<QLineEdit *>(QStringLiteral("HistoryWindowSearch"))->setText(QStringLiteral("nothing like it"));
        QCOMPARE(big->SelectedShortLink(), QString());
        QCOMPARE(big->DetailText(), QStringLiteral("没有符合搜索的记录。"));
    }

    // The three cases are: 4096 bytes of 'x' that are no database; a real history damaged
    // afterwards, marked by empty content with folderIsFile false; and a kurzo entry that is a
    // plain file, so the database folder cannot be made.
    void unusableFileIsSaidOnce_data()
    {
        QTest::addColumn<QByteArray>("content");  // of the history file
        QTest::addColumn<bool>("folderIsFile");   // its folder is a plain file
        QTest::newRow("not a database") << QByteArray(4096, 'x') << false;
        QTest::newRow("damaged database") << QByteArray() << false;
        QTest::newRow("folder is a file") << QByteArray() << true;
    }

    void unusableFileIsSaidOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folderIsFile);
        QString path = file();
        if (folderIsFile) {
            // An empty file named kurzo takes the folder's place, while the path still points
            // inside it.
            QFile blocker(dir->filePath(QStringLiteral("kurzo")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            path = dir->filePath(QStringLiteral("kurzo/history.sqlite3"));
        } else if (!content.isEmpty()) {
            QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("kurzo"))));
            QFile garbage(path);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(content);
        } else {
            // A real history whose pages are then overwritten in the middle.
            {
                THistory history(path);
                for (int i = 0; i < 200; ++i)
                    QVERIFY(history.Add(QStringLiteral("http://127.0.0.1:9/s/%1").arg(i),
                                        QString(200, u'a')));
            }
            QFile damaged(path);
            QVERIFY(damaged.open(QIODevice::ReadWrite));
            // The file must be larger than 16384 bytes so that the 8192 bytes written at offset
            // 4096 land inside it, leaving the first 4096 bytes alone.
            QVERIFY(damaged.size() > 16384);
            damaged.seek(4096);
            damaged.write(QByteArray(8192, '\xA5'));
        }

        SharePage share(0);
        TForm1 window(SettingsFor(share.host()), path);
        shorten(window, QStringLiteral("http://example.test/one"));
        QCOMPARE(window.Edit_URL_JM->text(), QString::fromStdString(share.shortLink()));
        // The short link still arrives, and the problem is warned about once, on the first run.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(QStringLiteral("历史记录")), qPrintable(warnings[0]));
        // A second run and showing the page add no warning, and the page shows no rows.
        shorten(window, QStringLiteral("http://example.test/two"));
        showHistory(window);
        QCOMPARE(window.Edit_URL_JM->text(), QString::fromStdString(share.shortLink()));
        QCOMPARE(table(window)->rowCount(), 0);
        QCOMPARE(warnings.size(), 1);
        // Only the garbage case is checked byte for byte, since there the content is known; the
        // other two cases have empty content.
        if (!content.isEmpty()) {
            // Nothing was written over what was there.
            QFile kept(path);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), content);
        }
    }
};

// The runner calls this with its shared application, and qExec runs this object's private slots
// with the given arguments.
int RunHistoryTest(QApplication &, int argc, char *argv[])
{
    HistoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HistoryTest.moc"
