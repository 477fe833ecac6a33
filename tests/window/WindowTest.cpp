// The main window on the offscreen platform: its layout, captions and every
// command, the short-link command against share pages on 127.0.0.1.

#include "MessageBoxes.h"
#include "QtChinese.h"
#include "StyleManager.h"
#include "Unit1.h"

#include "SharePage.h"
#include "WindowTests.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One call to the message sink; tests check from these whether a box would have opened, of what
// kind and with what text.
struct Message {
    MessageKind kind;
    QString text;
};

} // namespace

// Takes what the window hands to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL handed over, in order; init clears it before each test.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &Url) { opened << Url; }
};

// One window, form, is made in initTestCase and shared by the tests that need no share page; tests
// that run the short-link command declare a SharePage or RefusingPort before their own TForm1, so
// the window is destroyed first and the server after it.
class WindowTest : public QObject {
    Q_OBJECT

private:
    std::vector<Message> messages;
    MessageSink previousSink;
    UrlRecorder recorder;
    std::unique_ptr<TForm1> form;

    // The spy is made before the click so a run that ends during the click is counted; waits up to
    // a minute for exactly one end.
    void clickAndWait(TForm1 &Form)
    {
        QSignalSpy ended(&Form, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(Form.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
    }

private slots:
    void initTestCase()
    {
        TStyleManager::InitResources();
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Amakrits")));
        // Every box the window would show lands in messages instead; the sink it replaces is kept
        // for cleanupTestCase.
        previousSink = SetMessageSink([this](QWidget *, MessageKind Kind, const QString &Text) {
            messages.push_back({Kind, Text});
        });
        // With the recorder taking http, https and file, every address the window opens lands in
        // recorder.opened and no program is started.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        // Shown and exposed before the first test, so geometry, centring and the focus chain are
        // those of a shown window.
        form = std::make_unique<TForm1>(SettingsFor(QStringLiteral("127.0.0.1:9")));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void init()
    {
        // init runs before each test function and each data row, so message and URL counts are per
        // row.
        messages.clear();
        recorder.opened.clear();
    }

    void cleanupTestCase()
    {
        // The window goes first, so nothing it does while closing reaches the real handlers or
        // sink restored below.
        form.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        SetMessageSink(previousSink);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // A null QRect is not valid, so layout skips the geometry check for pages, which the page
        // control places.
        const QRect page;  // pages are placed by their page control
        // Each row's tag is the object name that layout looks up.
        QTest::newRow("PageControl1") << "TForm1" << QRect(0, 0, 491, 185) << "";
        QTest::newRow("TabSheet1") << "PageControl1" << page << "Kurzo 短网址生成器";
        QTest::newRow("GroupBox1") << "TabSheet1" << QRect(0, 0, 483, 57) << "";
        QTest::newRow("Label2") << "GroupBox1" << QRect(28, 23, 52, 13) << "网址链接";
        QTest::newRow("Edit_Url") << "GroupBox1" << QRect(86, 20, 283, 21) << "";
        QTest::newRow("Button3") << "GroupBox1" << QRect(375, 18, 75, 25) << "短网址";
        QTest::newRow("GroupBox3") << "TabSheet1" << QRect(0, 57, 483, 96) << "";
        QTest::newRow("Label3") << "GroupBox3" << QRect(40, 42, 39, 13) << "短网址";
        QTest::newRow("Edit_URL_JM") << "GroupBox3" << QRect(86, 39, 284, 21) << "";
        QTest::newRow("Button4") << "GroupBox3" << QRect(376, 37, 33, 25) << "测试";
        QTest::newRow("Button5") << "GroupBox3" << QRect(415, 37, 33, 25) << "复制";
        QTest::newRow("TabSheet2") << "PageControl1" << page << "关于";
        QTest::newRow("Label1") << "TabSheet2" << QRect(192, 72, 84, 13) << "kurzo";
        QTest::newRow("Label4") << "TForm1" << QRect(16, 194, 72, 12) << "超级搞笑幽默";
        QTest::newRow("Edit_SoftVer") << "TForm1" << QRect(44, 192, 121, 21) << "1.01.20140822";
        QTest::newRow("Button2") << "TForm1" << QRect(318, 191, 75, 25) << "软件更新";
        QTest::newRow("Button1") << "TForm1" << QRect(408, 191, 75, 25) << "退出";
        QTest::newRow("StatusBar1") << "TForm1" << QRect(0, 219, 491, 19) << "";
    }

    void layout()
    {
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        auto *control = form->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));

        // A page's parent chain is page, stack, page control; when the grandparent is a QTabWidget
        // the row's text is the tab's caption.
        if (auto *tabs = qobject_cast<QTabWidget *>(control->parentWidget()->parentWidget())) {
            // A page's widget parent is the page control's stack.
            QCOMPARE(tabs->objectName(), parent);
            QCOMPARE(tabs->tabText(tabs->indexOf(control)), text);
        } else {
            QCOMPARE(control->parentWidget()->objectName(), parent);
            // Text by widget type; types with none, such as the page control or the status bar,
            // give an empty string to match their "" rows.
            QString shown;
            if (auto *b = qobject_cast<QPushButton *>(control))
                shown = b->text();
            else if (auto *l = qobject_cast<QLabel *>(control))
                shown = l->text();
            else if (auto *e = qobject_cast<QLineEdit *>(control))
                shown = e->text();
            else if (auto *g = qobject_cast<QGroupBox *>(control))
                shown = g->title();
            QCOMPARE(shown, text);
        }
        if (geometry.isValid())
            QCOMPARE(control->geometry(), geometry);
    }

    void tabOrder()
    {
        // Within each parent by its tab order, parents before their children.
        const QStringList expected = {"Button1",  "Edit_SoftVer", "Button2", "PageControl1",
                                      "Edit_Url", "Button3",      "Edit_URL_JM", "Button4",
                                      "Button5"};
        // Only the listed names are collected; other widgets in the focus chain are passed over.
        std::set<QString> names(expected.begin(), expected.end());
        QStringList chain;
        QWidget *start = form->Button1;
        QWidget *w = start;
        do {
            if (names.count(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != start && chain.size() <= expected.size());
        QCOMPARE(chain, expected);
        // Edit_SoftVer is in the chain though hidden; Qt skips it when tabbing.
        QVERIFY(form->Edit_SoftVer->isHidden());
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);
    }

    void windowFrame()
    {
        const Qt::WindowFlags flags = form->windowFlags();
        // Minimum, maximum and current size are all 491×238, so the window cannot be resized, and
        // it has no maximize button.
        QVERIFY(flags.testFlag(Qt::Window));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(form->size(), QSize(491, 238));
        QCOMPARE(form->minimumSize(), QSize(491, 238));
        QCOMPARE(form->maximumSize(), QSize(491, 238));
        const QRect desktop = form->screen()->availableGeometry();
        // Centred on the screen's available area to within one pixel each way.
        QVERIFY(qAbs(form->frameGeometry().center().x() - desktop.center().x()) <= 1);
        QVERIFY(qAbs(form->frameGeometry().center().y() - desktop.center().y()) <= 1);
        QVERIFY(!form->windowIcon().isNull());
        QVERIFY(form->windowIcon().availableSizes().contains(QSize(256, 256)));
    }

    void captions()
    {
        // The window title is ProductTitle followed directly by the version string.
        QCOMPARE(form->windowTitle(), QStringLiteral("Kurzo 短网址生成器1.01.20140822"));
        QCOMPARE(form->windowHandle()->title(), form->windowTitle());
        QVERIFY(QGuiApplication::applicationDisplayName() == QGuiApplication::applicationName());
        QCOMPARE(TForm1::ProductCode, QStringLiteral("Kurzo"));
        QCOMPARE(TForm1::ProductTitle, QStringLiteral("Kurzo 短网址生成器"));

        // The real message box, closed as soon as it shows.
        QString boxTitle;
        QString boxText;
        int boxWidth = 0;
        // A zero timer fires inside the box's own event loop once ShowMessage opens it; it reads
        // the box and accepts it so ShowMessage returns.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxTitle = box->windowTitle();
                boxText = box->text();
                boxWidth = box->width();
                box->accept();
            }
        });
        // With the capturing sink replaced by an empty one ShowMessage shows a QMessageBox; the
        // capture is put back right after.
        MessageSink capture = SetMessageSink({});
        ShowMessage(form.get(), QStringLiteral("hello"));
        SetMessageSink(capture);
        // The box's title has no space after Kurzo, unlike ProductTitle.
        QCOMPARE(boxTitle, QStringLiteral("Kurzo短网址生成器"));
        QCOMPARE(boxText, QStringLiteral("hello"));
        // Wide enough for the title bar to carry the title whole beside its
        // buttons, however short the text.
        QVERIFY2(boxWidth >= QFontMetrics(QApplication::font()).horizontalAdvance(boxTitle) + 120,
                 qPrintable(QString::number(boxWidth)));
    }

    void controlProperties()
    {
        // Each of the three edit boxes carries the ImeName property with this text.
        for (QLineEdit *box : {form->Edit_Url, form->Edit_URL_JM, form->Edit_SoftVer})
            QCOMPARE(box->property("ImeName").toString(), QStringLiteral("中文(简体) - 百度输入法"));
        QCOMPARE(form->font().families().value(0), QStringLiteral("宋体"));
        QCOMPARE(form->font().pixelSize(), 13);
        QCOMPARE(form->Button3->font().pixelSize(), 13);
        // Without 宋体, Noto Sans CJK SC draws the texts where it is installed.
        if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")) &&
            !QFontDatabase::families().contains(QStringLiteral("宋体")))
            QCOMPARE(QFontInfo(form->font()).family(), QStringLiteral("Noto Sans CJK SC"));

        // The link-like label: 12 pixels, pointing-hand cursor.
        QCOMPARE(form->Label4->font().pixelSize(), 12);
        QCOMPARE(form->Label4->cursor().shape(), Qt::PointingHandCursor);
        // Scans the grabbed label for any pixel with red above 200 and green and blue below 60,
        // stopping at the first.
        const QImage label4 = form->Label4->grab().toImage();
        bool red = false;
        for (int y = 0; y < label4.height() && !red; ++y)
            for (int x = 0; x < label4.width() && !red; ++x) {
                const QColor c = label4.pixelColor(x, y);
                red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        QVERIFY2(red, "Label4 draws red text");
        // Plain text, so a maker text or caption containing markup is shown as typed.
        for (QLabel *label : {form->Label1, form->Label2, form->Label3, form->Label4})
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(form->Label1->wordWrap());

        // Two panels, 300 then 50 pixels wide, left to right.
        const auto panels = form->StatusBar1->findChildren<QLabel *>();
        QCOMPARE(panels.size(), 2);
        QCOMPARE(panels[0]->width(), 300);
        QCOMPARE(panels[1]->width(), 50);
        QVERIFY(panels[0]->x() < panels[1]->x());
    }

    void longMakerTextIsShownWhole()
    {
        auto settings = SettingsFor(QStringLiteral("127.0.0.1:9"));
        // A maker text longer than the label's usual width: the label keeps its place and grows to
        // its size hint.
        settings.MakerSiteText = "http://127.0.0.1:8731/kurzo/about";
        TForm1 about(settings);
        QCOMPARE(about.Label1->text(), QString::fromStdString(settings.MakerSiteText));
        QCOMPARE(about.Label1->pos(), QPoint(192, 72));
        QVERIFY(about.Label1->width() >= about.Label1->sizeHint().width());
    }

    void styles()
    {
        // Kept to prove below that a failed style change leaves the style sheet untouched.
        const QString sheet = qApp->styleSheet();
        QVERIFY(sheet.contains(QStringLiteral("Amakrits")));
        QVERIFY(TStyleManager::StyleNames().contains(QStringLiteral("Amakrits")));
        // An unknown style: false, one Error message naming it, sheet as before.
        QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("Nonesuch")));
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].kind, MessageKind::Error);
        QVERIFY(messages[0].text.contains(QStringLiteral("Nonesuch")));
        QCOMPARE(qApp->styleSheet(), sheet);
    }


    void pagesFillTheirControl()
    {
        // The first two pages as the table has them, the history after them.
        QCOMPARE(form->PageControl1->count(), 3);
        // The two designed pages first, the history page third.
        QCOMPARE(form->PageControl1->widget(0), form->TabSheet1);
        QCOMPARE(form->PageControl1->widget(1), form->TabSheet2);
        auto *history = form->findChild<QWidget *>(QStringLiteral("TabSheet3"));
        QVERIFY(history);
        QCOMPARE(form->PageControl1->widget(2), history);
        QCOMPARE(form->PageControl1->tabText(2), QStringLiteral("历史"));
        for (QWidget *page : {form->TabSheet1, form->TabSheet2, history})
            QCOMPARE(page->size(), QSize(483, 153));
        // The page control's own area for pages is the page: no strip beside the boxes.
        QCOMPARE(form->TabSheet1->parentWidget()->size(), QSize(483, 153));
        // The two boxes, 0 to 57 and 57 to 153 high, together cover the 483×153 page exactly.
        QCOMPARE(form->GroupBox1->geometry().united(form->GroupBox3->geometry()),
                 form->TabSheet1->rect());
    }

    void keyboard()
    {
        // FailFirst 0: the first request already gets the short link.
        SharePage share(0);
        TForm1 window(SettingsFor(share.host()));
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The window opens with focus in the link box.
        QCOMPARE(QApplication::focusWidget(), window.Edit_Url);

        // Enter in the link box presses "短网址"; the short link comes back selected.
        QTest::keyClicks(window.Edit_Url, QStringLiteral("http://example.test/enter"));
        // Spy before Return, so the end of a quick run is counted.
        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::keyClick(window.Edit_Url, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        // One press, one request: Return does not also start a second run.
        QCOMPARE(share.requests(), 1);
        QCOMPARE(window.Edit_URL_JM->text(), QString::fromStdString(share.shortLink()));
        // Focus and a whole selection in the result box let Ctrl+C copy the short link at once.
        QCOMPARE(QApplication::focusWidget(), window.Edit_URL_JM);
        QCOMPARE(window.Edit_URL_JM->selectedText(), window.Edit_URL_JM->text());
        QTest::keyClick(window.Edit_URL_JM, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), window.Edit_URL_JM->text());

        // After a failed run the focus is back in the link box.
        const RefusingPort closed;
        // Nothing listens on the refusing port, so the run fails.
        TForm1 failing(SettingsFor(closed.host()));
        failing.show();
        QApplication::setActiveWindow(&failing);
        QVERIFY(QTest::qWaitForWindowActive(&failing));
        failing.Edit_Url->setText(QStringLiteral("http://example.test/refused"));
        // Focus is put in the result box first, so the check below shows the failure moves it back
        // to the link box.
        failing.Edit_URL_JM->setFocus();
        QSignalSpy failed(&failing, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(failing.Button3, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, 60000);
        QCOMPARE(failing.Edit_URL_JM->text(), QString());
        QCOMPARE(QApplication::focusWidget(), failing.Edit_Url);
        // The failure is said in the status bar only; no box was shown.
        QVERIFY(messages.empty());
    }

    void failureIsSaid_data()
    {
        // Status 0 makes the window use the RefusingPort instead of the share page.
        QTest::addColumn<int>("status");  // of the answers; 0: nothing listens
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("said");
        // Nothing listens: the service is not running, and the host setting is not to blame.
        QTest::newRow("refused") << 0 << "" << QStringList{"短网址服务 kurzo-share 没有在运行", "127.0.0.1:",
                                                           "systemctl --user start kurzo-share.socket"};
        // The page answers 200 without a short link; its title is quoted in the sentence.
        QTest::newRow("no short link") << 200 << "请稍候" << QStringList{"应答中没有短网址", "请稍候"};
        QTest::newRow("server error") << 503 << "服务繁忙" << QStringList{"HTTP 503", "服务繁忙"};
        QTest::newRow("link refused") << 403 << "链接无效" << QStringList{"拒绝", "HTTP 403", "链接无效"};
    }

    void failureIsSaid()
    {
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QStringList, said);
        const RefusingPort closed;
        // 1000 failing answers is more than any run's attempts, so every attempt fails.
        SharePage busy(1000);
        busy.failWith(status, title.toStdString());
        TForm1 window(SettingsFor(status == 0 ? closed.host() : busy.host()));
        window.Edit_Url->setText(QStringLiteral("http://example.test/long"));
        // "old" shows that a failed run clears the previous result.
        window.Edit_URL_JM->setText(QStringLiteral("old"));
        clickAndWait(window);
        QCOMPARE(window.Edit_URL_JM->text(), QString());
        // Panel 0 starts with 未能取得短网址 and contains every part of its row; for "server error" that
        // is "HTTP 503" and the page title 服务繁忙.
        const QString shown = window.StatusPanelText(0);
        QVERIFY2(shown.startsWith(QStringLiteral("未能取得短网址")), qPrintable(shown));
        for (const QString &part : said)
            QVERIFY2(shown.contains(part), qPrintable(shown));
        // For the refused row the sentence must not send the user to the settings.
        if (status == 0)
            QVERIFY2(!shown.contains(QStringLiteral("请检查设置")), qPrintable(shown));
        QVERIFY(messages.empty());
    }

    void failureGivesWayToTheNextRun()
    {
        // The first run's attempts all fail; the next run succeeds at once.
        SharePage share(GetLinks::MaxShortLinkAttempts);
        TForm1 window(SettingsFor(share.host()));
        window.Edit_Url->setText(QStringLiteral("http://example.test/long"));
        // The page fails exactly MaxShortLinkAttempts requests, so the first run spends all its
        // attempts on failures and the second run's first request, number MaxShortLinkAttempts +
        // 1, gets the link.
        clickAndWait(window);
        QVERIFY(window.StatusPanelText(0).startsWith(QStringLiteral("未能取得短网址")));
        clickAndWait(window);
        QCOMPARE(window.Edit_URL_JM->text(), QString::fromStdString(share.shortLink()));
        // A successful run clears the earlier failure sentence.
        QCOMPARE(window.StatusPanelText(0), QString());

        // A copy message is not a failure: a run leaves it.
        QTest::mouseClick(window.Button5, Qt::LeftButton);
        // The copy message put in panel 0 by Button5 is still there after this successful run.
        clickAndWait(window);
        QCOMPARE(window.StatusPanelText(0), QStringLiteral("复制成功..."));
        QVERIFY(messages.empty());
    }

    void standardButtonsInChinese()
    {
        QString okText;
        // 确定 needs the Chinese Qt translations that RunWindowTest loads before any test.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                    okText = ok->text();
                box->accept();
            }
        });
        MessageSink capture = SetMessageSink({});
        ShowMessage(form.get(), QStringLiteral("hello"));
        SetMessageSink(capture);
        QCOMPARE(okText, QStringLiteral("确定"));
    }

    void linkBoxTakesLongLinks()
    {
        // Past QLineEdit's default cap of 32,767 and the service's 8 KiB.
        const QString longLink = QStringLiteral("http://example.test/") + QString(40000, u'a');
        // 20 + 40000 = 40020 characters, past the 32,767 default, and both boxes keep it whole.
        form->Edit_Url->setText(longLink);
        QCOMPARE(form->Edit_Url->text(), longLink);
        form->Edit_URL_JM->setText(longLink);
        QCOMPARE(form->Edit_URL_JM->text(), longLink);
        // Cleared so later tests on form start empty.
        form->Edit_Url->clear();
        form->Edit_URL_JM->clear();
    }

    void emptyInput()
    {
        form->Edit_Url->clear();
        form->Edit_URL_JM->setText(QStringLiteral("kept"));
        // An empty link only gives an Information message: no run starts, and the result box keeps
        // its text.
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].kind, MessageKind::Information);
        QCOMPARE(messages[0].text, QStringLiteral("网址链接不可为空."));
        QCOMPARE(form->Edit_URL_JM->text(), QStringLiteral("kept"));
        QVERIFY(!form->IsRunning());
        QVERIFY(form->Button3->isEnabled());
    }

    void shortensAfterFailedAttempts()
    {
        // FailFirst 20: requests 1 to 20 fail and the 21st gets the link, so the run needs 21
        // attempts.
        SharePage share(20);
        TForm1 window(SettingsFor(share.host()));
        window.show();
        window.Edit_Url->setText(QStringLiteral("http://example.test/a b"));
        window.Edit_URL_JM->setText(QStringLiteral("old"));

        // A 1 ms timer that counts its timeouts, to show the event loop kept running during the
        // run.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(1);
        std::set<QString> attemptsShown;
        QTimer watcher;
        // Samples panel 1 on every pass of the event loop while the run lasts, keeping each
        // distinct text.
        connect(&watcher, &QTimer::timeout, [&] {
            if (window.IsRunning())
                attemptsShown.insert(window.StatusPanelText(1));
        });
        watcher.start(0);

        QSignalSpy ended(&window, &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        // Right after the click: running, result cleared, button disabled, link box read-only.
        QVERIFY(window.IsRunning());
        QCOMPARE(window.Edit_URL_JM->text(), QString());
        QVERIFY(!window.Button3->isEnabled());
        QVERIFY(window.Edit_Url->isReadOnly());
        const int ticksAtStart = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);

        QCOMPARE(window.Edit_URL_JM->text(), QString::fromStdString(share.shortLink()));
        QCOMPARE(share.requests(), 21);
        // Every attempt sent the same long link, space included, as the page decodes it.
        for (const std::string &sent : share.sentLongLinks())
            QCOMPARE(sent, std::string("http://example.test/a b"));
        // The window went on handling events while the attempts ran.
        QVERIFY(ticks - ticksAtStart >= 5);
        // The empty text from before the first attempt is not an attempt number.
        attemptsShown.erase(QString());
        QVERIFY2(attemptsShown.size() >= 3, "panel 1 counted the attempts");
        // Each sampled text must be an attempt number from 1 to 21.
        for (const QString &shown : attemptsShown) {
            bool number = false;
            const int attempt = shown.toInt(&number);
            QVERIFY2(number && attempt >= 1 && attempt <= 21, qPrintable(shown));
        }
        // When the run ends the button, link box and attempt panel are as before the click.
        QVERIFY(window.Button3->isEnabled());
        QVERIFY(!window.Edit_Url->isReadOnly());
        QCOMPARE(window.StatusPanelText(1), QString());
        QVERIFY(messages.empty());
    }

    void everyAttemptFails()
    {
        SharePage share(1000);
        TForm1 window(SettingsFor(share.host()));
        window.Edit_Url->setText(QStringLiteral("http://example.test/long"));
        window.Edit_URL_JM->setText(QStringLiteral("old"));
        clickAndWait(window);
        // The page got exactly MaxShortLinkAttempts requests: the run stops there.
        QCOMPARE(share.requests(), GetLinks::MaxShortLinkAttempts);
        QCOMPARE(window.Edit_URL_JM->text(), QString());
        QVERIFY(window.Button3->isEnabled());
        QVERIFY(messages.empty());
    }

    void copyShowsStatus()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        // Copy puts the text on the clipboard, selects it all and says so in panel 0.
        form->Edit_URL_JM->setText(QStringLiteral("http://127.0.0.1:9/s/Kz01"));
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QCOMPARE(clipboard->text(), QStringLiteral("http://127.0.0.1:9/s/Kz01"));
        QCOMPARE(form->Edit_URL_JM->selectedText(), form->Edit_URL_JM->text());
        QCOMPARE(form->StatusPanelText(0), QStringLiteral("复制成功..."));

        // Nothing to copy: the clipboard stays, the message shows all the same.
        clipboard->setText(QStringLiteral("kept"));
        form->Edit_URL_JM->clear();
        // A fresh window whose panel 0 starts empty, so the message seen after its click is new.
        TForm1 fresh(SettingsFor(QStringLiteral("127.0.0.1:9")));
        QCOMPARE(fresh.StatusPanelText(0), QString());
        QTest::mouseClick(fresh.Button5, Qt::LeftButton);
        QCOMPARE(clipboard->text(), QStringLiteral("kept"));
        QCOMPARE(fresh.StatusPanelText(0), QStringLiteral("复制成功..."));
    }

    void testOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");  // as handed to the browser; empty: nothing opened
        QTest::newRow("http") << "http://127.0.0.1:9/s/Kz01" << "http://127.0.0.1:9/s/Kz01";
        QTest::newRow("https") << "https://127.0.0.1:9/s/Kz01?a=1" << "https://127.0.0.1:9/s/Kz01?a=1";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("words") << "not a link" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
        QTest::newRow("no host") << "http:///s/Kz01" << "";
        // What a cut can leave in a short link, which strict parsing refuses.
        QTest::newRow("space") << "http://127.0.0.1:9/s/a b" << "http://127.0.0.1:9/s/a%20b";
        QTest::newRow("quote") << "http://127.0.0.1:9/s/\"x\"" << "http://127.0.0.1:9/s/%22x%22";
        QTest::newRow("bar") << "http://127.0.0.1:9/s/a|b" << "http://127.0.0.1:9/s/a%7Cb";
        // A lone % that starts no escape is itself encoded, as %25.
        QTest::newRow("bad percent") << "http://127.0.0.1:9/s/%zz" << "http://127.0.0.1:9/s/%25zz";
        QTest::newRow("upper-case scheme") << "HTTP://127.0.0.1:9/s/Kz01" << "http://127.0.0.1:9/s/Kz01";
        // The scheme is lowered and blanks around the text are dropped.
        QTest::newRow("blanks around") << " http://127.0.0.1:9/s/Kz01 " << "http://127.0.0.1:9/s/Kz01";
    }

    void testOpensOnlyWebAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        form->Edit_URL_JM->setText(text);
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        // An empty expected address means Button4 must hand nothing over.
        if (!opened.isEmpty()) {
            QCOMPARE(recorder.opened.size(), 1);
            QCOMPARE(QString::fromLatin1(recorder.opened[0].toEncoded()), opened);
        } else {
            QCOMPARE(recorder.opened.size(), 0);
        }
    }

    void updateAndFunAddresses()
    {
        // Button2 opens the update address made from UpdateSiteHost, ?qq=, the product code and
        // the version; Label4 opens FunPageUrl as set.
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTest::mouseClick(form->Label4, Qt::LeftButton);
        QCOMPARE(recorder.opened.size(), 2);
        QCOMPARE(QString::fromLatin1(recorder.opened[0].toEncoded()),
                 QStringLiteral("http://127.0.0.1:9/?qq=Kurzo1.01.20140822"));
        QCOMPARE(QString::fromLatin1(recorder.opened[1].toEncoded()),
                 QStringLiteral("http://127.0.0.1:9/fun"));
    }

    void closingCancelsARun()
    {
        // Requests hang, so the run is still in progress when the window closes.
        SharePage share(0, true);
        auto window = std::make_unique<TForm1>(SettingsFor(share.host()));
        window->show();
        window->Edit_Url->setText(QStringLiteral("http://example.test/slow"));
        QSignalSpy ended(window.get(), &TForm1::ShortLinkCommandEnded);
        QTest::mouseClick(window->Button3, Qt::LeftButton);
        // Waits until the one request is in, so the close comes in the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(share.requests() == 1, 10000);
        QVERIFY(window->IsRunning());
        // The close is not refused while running; the run then ends with no second request and no
        // short link.
        QVERIFY(window->close());
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 10000);
        QVERIFY(!window->IsRunning());
        QCOMPARE(share.requests(), 1);
        QCOMPARE(window->Edit_URL_JM->text(), QString());
        // The window is destroyed before share, whose destructor releases the hung request and
        // joins its thread.
        window.reset();
    }

    // What goes out for what was typed: a bare host and path as the
    // service's page takes it; anything else as typed.
    void bareHostGetsHttps_data()
    {
        // Rows: what is typed in the link box, and the long link the page must receive.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("host and path") << "www.example.com/path" << "https://www.example.com/path";
        QTest::newRow("host only") << "example.com" << "https://example.com";
        QTest::newRow("host, port, query") << "example.com:8080/a?b=c" << "https://example.com:8080/a?b=c";
        QTest::newRow("with a scheme") << "http://example.com/x" << "http://example.com/x";
        QTest::newRow("words") << "not a link" << "not a link";
        QTest::newRow("one word") << "hello" << "hello";
    }

    void bareHostGetsHttps()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        SharePage share(0);
        // A history file of its own in the temp folder.
        TForm1 window(SettingsFor(share.host()), QDir::temp().filePath(QStringLiteral("unused.sqlite3")));
        window.Edit_Url->setText(typed);
        clickAndWait(window);
        // After the run the link box shows the link as it was sent.
        QCOMPARE(window.Edit_Url->text(), sent);
        // One request only, carrying the sent form.
        QCOMPARE(share.sentLongLinks(), std::vector<std::string>{sent.toStdString()});
    }

    void redLabelByKeyboard()
    {
        // Reached by Tab from the hidden version box's place, before 软件更新.
        QCOMPARE(form->Label4->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        // Walks on to the next widget that takes Tab focus and is visible, passing over the hidden
        // version box.
        QWidget *after = form->Label4;
        do
            after = after->nextInFocusChain();
        while (!(after->focusPolicy() & Qt::TabFocus) || !after->isVisibleTo(form.get()));
        QCOMPARE(after, form->Button2);
        QApplication::setActiveWindow(form.get());
        form->Label4->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), form->Label4);
        // The focused label is underlined; Return and Space each open the fun page.
        QVERIFY(form->Label4->font().underline());
        QTest::keyClick(form->Label4, Qt::Key_Return);
        QTest::keyClick(form->Label4, Qt::Key_Space);
        QCOMPARE(recorder.opened.size(), 2);
        QCOMPARE(QString::fromLatin1(recorder.opened[1].toEncoded()), QStringLiteral("http://127.0.0.1:9/fun"));
        form->Edit_Url->setFocus(Qt::TabFocusReason);
        // Losing focus removes the underline, and the size stays 12 pixels.
        QTRY_VERIFY(!form->Label4->font().underline());
        QCOMPARE(form->Label4->font().pixelSize(), 12);
    }

    void testSaysWhenNoBrowserOpens()
    {
        // Without the recorder nothing on this platform can open a web address.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // With no http handler the test button says in panel 0 that no browser was found, naming
        // the address.
        form->Edit_URL_JM->setText(QStringLiteral("http://127.0.0.1:9/s/Kz01"));
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        const QString said = form->StatusPanelText(0);
        // Not an address: silent as before.
        form->Edit_URL_JM->setText(QStringLiteral("not an address"));
        // Copy first sets panel 0 to 复制成功..., so finding it unchanged after Button4 shows that a
        // non-address says nothing.
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        const QString afterWords = form->StatusPanelText(0);
        // The handler is put back before the checks, so a failing check does not leave later tests
        // without it.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QVERIFY2(said.contains(QStringLiteral("没有找到网页浏览器")) && said.contains(QStringLiteral("http://127.0.0.1:9/s/Kz01")),
                 qPrintable(said));
        QCOMPARE(afterWords, QStringLiteral("复制成功..."));
    }

    void exitButtonCloses()
    {
        TForm1 window(SettingsFor(QStringLiteral("127.0.0.1:9")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.Button1, Qt::LeftButton);
        // Button1 closes the window, which is then hidden.
        QVERIFY(!window.isVisible());
    }
};

int RunWindowTest(QApplication &App, int argc, char *argv[])
{
    // The Chinese Qt translations are required; without them no test runs and the program exits
    // with 1.
    if (!LoadQtChinese(App)) {
        std::fputs("qtbase_zh_CN.qm (qt6-translations-l10n) is missing\n", stderr);
        return 1;
    }
    WindowTest test;
    // Runs the private slots in declaration order with the arguments left after the class name.
    return QTest::qExec(&test, argc, argv);
}

#include "WindowTest.moc"
