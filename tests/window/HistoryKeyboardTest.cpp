// The history page by keyboard, on the offscreen platform: one Tab stop for
// the table, Enter opens and Ctrl+C copies the short link of the selected
// row, tooltips as typed, 删除 asks first, the search box, and CSV export.

#include "History.h"
#include "HistoryPage.h"
#include "MessageBoxes.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

// Registered as the http URL handler through QDesktopServices, so each link the page opens is
// recorded here and no browser starts.
class HistoryKeyboardRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &Url) { opened << Url; }
};

// Keyboard tests for the history page on the offscreen platform. Before every function and data
// row, init writes a fresh history file with three links, shows a TForm1 on tab 2 and waits for
// the table to finish loading. Warning boxes and yes/no questions go to sinks: the question sink
// returns answer, and both lists are emptied after setup.
class HistoryKeyboardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<TForm1> window;
    HistoryKeyboardRecorder recorder;
    MessageSink previousSink;
    QuestionSink previousQuestions;
    QStringList warnings;
    QStringList questions;
    // What the question sink answers; deleteAsksFirst sets it per data row.
    bool answer = false;

    // Oldest first; the table shows them newest first.
    const QStringList shortLinks = {QStringLiteral("http://127.0.0.1:9/s/Alpha01"),
                                    QStringLiteral("http://127.0.0.1:9/s/Beta0002"),
                                    QStringLiteral("http://127.0.0.1:9/s/Gamma003")};
    // Each long link holds something CSV or HTML treats specially: a comma, tags, or double
    // quotes.
    const QStringList longLinks = {QStringLiteral("http://example.test/one,two"),
                                   QStringLiteral("http://example.test/<b>BOLD</b>"),
                                   QStringLiteral("http://example.test/\"quoted\"")};

    QTableWidget *table() const { return window->findChild<QTableWidget *>(QStringLiteral("HistoryTable")); }
    THistoryPage *page() const { return window->findChild<THistoryPage *>(QStringLiteral("HistoryPage")); }
    template <class T> T *control(const char *Name) const
    {
        return window->findChild<T *>(QString::fromLatin1(Name));
    }

private slots:
    void initTestCase()
    {
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        // Only warnings are kept; other kinds of message are dropped.
        previousSink = SetMessageSink([this](QWidget *, MessageKind Kind, const QString &Text) {
            if (Kind == MessageKind::Warning)
                warnings << Text;
        });
        previousQuestions = SetQuestionSink([this](QWidget *, const QString &Text) {
            questions << Text;
            return answer;
        });
        // The slot is named "open", which HistoryKeyboardRecorder provides.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    }

    void init()
    {
        // A file of its own for every function and row.
        static int next = 0;
        const QString file = dir.filePath(QStringLiteral("history-%1.sqlite3").arg(++next));
        {
            THistory history(file);
            for (int i = 0; i < shortLinks.size(); ++i)
                QVERIFY(history.Add(shortLinks[i], longLinks[i], QDateTime::currentDateTime().addSecs(i)));
        }
        window = std::make_unique<TForm1>(SettingsFor(QStringLiteral("127.0.0.1:9")), file);
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->PageControl1->setCurrentIndex(2);
        QVERIFY(table());
        // The page loads asynchronously; the row count is only reliable after loading ends.
        QTRY_VERIFY(!page()->IsLoading());
        QCOMPARE(table()->rowCount(), 3);
        // Cleared after setup, so only what the test itself causes is counted.
        warnings.clear();
        questions.clear();
        recorder.opened.clear();
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        SetMessageSink(previousSink);
        SetQuestionSink(previousQuestions);
    }

    void tableIsOneTabStopAndActsOnItsRow()
    {
        QTableWidget *t = table();
        t->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), t);
        // The time cell of the second row is current; the row is what counts.
        t->setCurrentCell(1, 0);
        // Three selected items means the whole row is selected, not just the current cell.
        QCOMPARE(t->selectedItems().size(), 3);

        QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
        // Row 1, newest first, is Beta0002, which is shortLinks[1].
        QCOMPARE(QGuiApplication::clipboard()->text(), shortLinks[1]);
        QTest::keyClick(t, Qt::Key_Return);
        QCOMPARE(recorder.opened.size(), 1);
        QCOMPARE(recorder.opened[0].toString(), shortLinks[1]);

        // Tab leaves the table at once instead of walking its cells.
        QTest::keyClick(t, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != t);
        QCOMPARE(t->currentRow(), 1);
    }

    void cellsShowTheCodeAndTooltipsAsTyped()
    {
        QTableWidget *t = table();
        QCOMPARE(t->textElideMode(), Qt::ElideMiddle);
        for (int row = 0; row < t->rowCount(); ++row)
            for (int column : {1, 2}) {
                // The tooltip is parsed as HTML, so its plain text equals the cell only if
                // "<b>BOLD</b>" was escaped and not rendered.
                QTextDocument shown;
                shown.setHtml(t->item(row, column)->toolTip());
                QCOMPARE(shown.toPlainText(), t->item(row, column)->text());
            }
        QCOMPARE(t->item(1, 2)->text(), longLinks[1]);  // the "<b>" one, shown as typed
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void deleteAsksFirst()
    {
        QFETCH(bool, yes);
        answer = yes;
        // Row 0 is the newest link, Gamma003, which is shortLinks[2], and the question must name
        // it.
        table()->selectRow(0);
        QTest::mouseClick(control<QPushButton>("HistoryDelete"), Qt::LeftButton);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].contains(shortLinks[2]), qPrintable(questions[0]));
        QVERIFY2(questions[0].contains(QStringLiteral("照常可以打开")), qPrintable(questions[0]));
        // "no" keeps all three rows; "yes" leaves two, with Beta0002 on top.
        QCOMPARE(table()->rowCount(), yes ? 2 : 3);
        QCOMPARE(table()->item(0, 1)->text(), yes ? shortLinks[1] : shortLinks[2]);
    }

    void searchShowsOnlyMatchingRows_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<bool>>("shown");  // rows, newest first
        QTest::newRow("code") << "beta" << QList<bool>{false, true, false};
        QTest::newRow("long link") << "one,two" << QList<bool>{false, false, true};
        QTest::newRow("every row") << "example.test" << QList<bool>{true, true, true};
        QTest::newRow("none") << "nowhere" << QList<bool>{false, false, false};
    }

    void searchShowsOnlyMatchingRows()
    {
        QFETCH(QString, typed);
        QFETCH(QList<bool>, shown);
        auto *search = control<QLineEdit>("HistorySearch");
        QVERIFY(search);
        // Typed one key at a time; "beta" matches Beta0002 in row 1, so matching ignores case.
        QTest::keyClicks(search, typed);
        QString selected;
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(!table()->isRowHidden(row), shown[row]);
            if (shown[row] && selected.isEmpty())
                selected = table()->item(row, 1)->text();
        }
        // The selection is on a row that shows, or on none.
        QCOMPARE(page()->SelectedShortLink(), selected);
        QCOMPARE(control<QPushButton>("HistoryCopy")->isEnabled(), !selected.isEmpty());
        // Clearing the box must bring every row back.
        search->clear();
        for (int row = 0; row < 3; ++row)
            QVERIFY(!table()->isRowHidden(row));
    }

    void exportWritesEveryRow()
    {
        const QString target = dir.filePath(QStringLiteral("export.csv"));
        // Replaces the file dialog with a fixed target.
        page()->ChooseExportFile = [&target](QWidget *) { return target; };
        QSignalSpy ended(page(), &THistoryPage::ExportEnded);
        QTest::mouseClick(control<QPushButton>("HistoryExport"), Qt::LeftButton);
        QTRY_COMPARE(ended.count(), 1);
        QFile csv(target);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.size(), 5);  // heading, three rows, and the end after the last line break
        // The heading begins with the UTF-8 byte order mark, which mid(3) skips.
        QVERIFY(lines[0].startsWith("\xEF\xBB\xBF"));
        QCOMPARE(lines[0].mid(3).trimmed(), QByteArray("时间,短网址,网址"));
        // Fields containing a comma or a quote are wrapped in quotes, with inner quotes doubled;
        // the "<b>" link needs no quoting.
        QVERIFY(lines[1].trimmed().endsWith(",http://127.0.0.1:9/s/Gamma003,\"http://example.test/\"\"quoted\"\"\""));
        QVERIFY(lines[2].trimmed().endsWith(",http://127.0.0.1:9/s/Beta0002,http://example.test/<b>BOLD</b>"));
        QVERIFY(lines[3].trimmed().endsWith(",http://127.0.0.1:9/s/Alpha01,\"http://example.test/one,two\""));
        // The export must not be readable by group or others.
        QCOMPARE(QFile::permissions(target) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QVERIFY(warnings.isEmpty());
        QVERIFY(window->StatusPanelText(0).contains(target));

        // Where it cannot be written, a box says so.
        page()->ChooseExportFile = [this](QWidget *) { return dir.filePath(QStringLiteral("no/such/x.csv")); };
        QTest::mouseClick(control<QPushButton>("HistoryExport"), Qt::LeftButton);
        QTRY_COMPARE(ended.count(), 2);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].startsWith(QStringLiteral("历史记录没有导出")), qPrintable(warnings[0]));
    }
};

// Takes an application built by the caller and runs this test object with the given arguments.
int RunHistoryKeyboardTest(QApplication &, int argc, char *argv[])
{
    HistoryKeyboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HistoryKeyboardTest.moc"
