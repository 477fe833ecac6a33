#include "Unit1.h"

#include "HistoryPage.h"
#include "HistoryWindow.h"
#include "LinkText.h"
#include "MainIcon.h"
#include "MessageBoxes.h"
#include "SettingsPage.h"
#include "ShortLinkFailure.h"
#include "SongFont.h"
#include "StatusPanel.h"
#include "WebAddress.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <utility>

const QString TForm1::ProductCode = QStringLiteral("Kurzo");
const QString TForm1::ProductTitle = QStringLiteral("Kurzo 短网址生成器");

namespace {

void OpenAddress(const QString &Address)
{
    QDesktopServices::openUrl(QUrl(Address));
}

} // namespace

TForm1::TForm1(const GetLinks::ServiceSettings &Settings_, QWidget *Parent)
    : TForm1(Settings_, THistory::DefaultFile(), Parent)
{
}

TForm1::TForm1(const GetLinks::ServiceSettings &Settings_, const QString &HistoryFile,
               QWidget *Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TForm1>()), Settings(Settings_), History(HistoryFile),
      SettingsFile(QString::fromStdString(GetLinks::DefaultSettingsFile()))
{
    ui->setupUi(this);
    StatusBar1 = ui->StatusBar1;
    Button1 = ui->Button1;
    Edit_SoftVer = ui->Edit_SoftVer;
    Button2 = ui->Button2;
    PageControl1 = ui->PageControl1;
    TabSheet1 = ui->TabSheet1;
    TabSheet2 = ui->TabSheet2;
    Label1 = ui->Label1;
    GroupBox1 = ui->GroupBox1;
    Edit_Url = ui->Edit_Url;
    Label2 = ui->Label2;
    GroupBox3 = ui->GroupBox3;
    Button3 = ui->Button3;
    Edit_URL_JM = ui->Edit_URL_JM;
    Label3 = ui->Label3;
    Button4 = ui->Button4;
    Button5 = ui->Button5;
    Label4 = ui->Label4;
    TabSheet3 = ui->TabSheet3;

    setFixedSize(491, 238);
    FitPages();
    // The application's icon when main has set it: decoded once.
    if (QApplication::windowIcon().isNull())
        setWindowIcon(MainIcon());

    SentencePanel = new TStatusPanel(StatusBar1);
    connect(SentencePanel, &TStatusPanel::WholeSentenceAsked, this,
            [this](const QString &Text) {
                ShowMessage(this, Text, FailureShown ? MessageKind::Warning : MessageKind::Information);
            });
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = i == 0 ? SentencePanel : new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        StatusPanels[i]->setTextFormat(Qt::PlainText);
        StatusPanels[i]->setFixedWidth(i == 0 ? 300 : 50);
        StatusBar1->addWidget(StatusPanels[i]);
    }

    // Set on each control: under an application style sheet, children don't
    // inherit the window's font.
    setFont(SongFont(13));
    for (QWidget *control : findChildren<QWidget *>())
        control->setFont(font());
    Label4->setFont(SongFont(12));
    QPalette red = Label4->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label4->setPalette(red);
    Label4->installEventFilter(this);
    // Reachable by Tab as well, between the table's own stops: Enter or Space opens it.
    Label4->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(Edit_SoftVer, Label4);
    QWidget::setTabOrder(Label4, Button2);

    Label1->setText(QString::fromStdString(Settings.MakerSiteText));
    FitLabel1();

    // The service takes long links up to 8 KiB; a line edit stops at 32,767
    // characters without a word, so the boxes take any length.
    Edit_Url->setMaxLength(std::numeric_limits<int>::max());
    Edit_URL_JM->setMaxLength(std::numeric_limits<int>::max());
    // Typing starts in the link box, and Enter there presses "短网址".
    Edit_Url->setFocus(Qt::OtherFocusReason);
    connect(Edit_Url, &QLineEdit::returnPressed, Button3, &QPushButton::click);

    // "短网址" stays as the table has it; Esc is the way out of a run.
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancel->setContext(Qt::WindowShortcut);
    connect(cancel, &QShortcut::activated, this, &TForm1::CancelRun);

    // The history file is opened, and its page built, when the page is first
    // shown or a link is made.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int Index) {
        if (PageControl1->widget(Index) == TabSheet3)
            ShowHistory();
    });

    connect(ui->ButtonSettings, &QPushButton::clicked, this, &TForm1::OpenSettings);
    // 设置 from the first page as well, under 测试 and 复制 where the page is empty.
    auto *mainSettings = new QPushButton(QStringLiteral("设置..."), GroupBox3);
    mainSettings->setObjectName(QStringLiteral("ButtonSettingsMain"));
    mainSettings->setToolTip(ui->ButtonSettings->toolTip());
    mainSettings->setGeometry(376, 66, 72, 22);
    mainSettings->setFont(font());
    connect(mainSettings, &QPushButton::clicked, this, &TForm1::OpenSettings);
    auto *settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, &TForm1::OpenSettings);

    // Enter presses a focused button, as Space does.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->installEventFilter(this);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);

    FormCreate();
}

TForm1::~TForm1()
{
    // The workers post back to this window; they must be gone first.
    StopRun();
    ServiceCheck.request_stop();
    if (ServiceCheck.joinable())
        ServiceCheck.join();
}

void TForm1::StartLocalService(const ServiceStarter::Plan &Plan)
{
    if (ServiceCheck.joinable())
        return;
    LocalService = Plan;
    ServiceCheck = std::jthread([this, Plan](std::stop_token Stop) {
        const ServiceStarter::Result result = ServiceStarter::EnsureRunning(Plan, Stop);
        if (result.outcome == ServiceStarter::Outcome::Cancelled)
            return;  // the window is going away
        QMetaObject::invokeMethod(this, [this, result] {
            if (const QString said = ServiceStarter::Describe(result); !said.isEmpty()) {
                ShowStatus(said);
                FailureShown = true;  // a problem: its box warns, and the next press clears it
            }
            emit LocalServiceChecked(result.outcome);
        }, Qt::QueuedConnection);
    });
}

void TForm1::ShowStatus(const QString &Text)
{
    SentencePanel->SetSentence(Text);
}

// The page control's pages are 483 x 153 whatever the style's frame, so
// that the group boxes fill the first page.
void TForm1::FitPages()
{
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->widget(i)->setFixedSize(483, 153);
}

QString TForm1::StatusPanelText(int Index) const
{
    return Index == 0 ? SentencePanel->Sentence() : StatusPanels[Index]->text();
}

QString TForm1::StatusPanelShown(int Index) const
{
    return StatusPanels[Index]->text();
}

void TForm1::FormCreate()
{
    setWindowTitle(ProductTitle + Edit_SoftVer->text());
    PageControl1->setTabText(PageControl1->indexOf(TabSheet1), ProductTitle);
}

void TForm1::Button1Click()
{
    Quitting = true;
    close();
}

void TForm1::Raise()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::RecordLink(const QString &ShortLink, const QString &LongLink)
{
    if (History.Add(ShortLink, LongLink)) {
        if (HistoryPage)
            ShowHistory();
        if (HistoryWindow && HistoryWindow->isVisible())
            HistoryWindow->Reload();
    } else {
        ReportHistoryProblem();
    }
}

void TForm1::Button2Click()
{
    OpenAddress(QStringLiteral("http://") + QString::fromStdString(Settings.UpdateSiteHost) + QStringLiteral("/?qq=") +
                ProductCode + Edit_SoftVer->text());
}

void TForm1::Button3Click()
{
    if (Running)
        return;
    if (Edit_Url->text().isEmpty()) {
        ShowMessage(this, QString::fromUtf8(GetLinks::EmptyInputMessage));
        return;
    }
    // "www.example.com/path" goes out as the service's own page sends it, and
    // the box shows what went out.
    if (const QString withScheme = WithWebScheme(Edit_Url->text()); withScheme != Edit_Url->text())
        Edit_Url->setText(withScheme);
    const QString longLink = Edit_Url->text();
    Edit_URL_JM->clear();
    if (FailureShown)
        ShowStatus(QString());  // an earlier failure no longer holds
    FailureShown = false;
    RunLongLink = longLink;
    StatusBeforeRun = SentencePanel->Sentence();
    GetLinks::RunProgress first;
    first.timeLeft = std::chrono::seconds(Settings.RunTimeoutSeconds);
    ShowProgress(first);
    // Read-only so that every attempt sends the same link.
    Edit_Url->setReadOnly(true);
    Button3->setEnabled(false);
    Running = true;

    Run = std::jthread([this, settings = Settings, longLink, service = LocalService](std::stop_token stop) {
        QString serviceSaid;
        if (const std::optional<QString> why = CheckLocalService(service, stop, serviceSaid)) {
            QMetaObject::invokeMethod(this, [this, said = *why] { EndRunUnsent(said); }, Qt::QueuedConnection);
            return;
        }
        GetLinks::ShortLinkCallbacks callbacks;
        callbacks.readLongLink = [longLink = longLink.toStdU16String()] { return longLink; };
        callbacks.attemptStarted = [this](int attempt) {
            QMetaObject::invokeMethod(this, [this, attempt] { ShowAttempt(attempt); },
                                      Qt::QueuedConnection);
        };
        callbacks.progress = [this](const GetLinks::RunProgress &progress) {
            QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); },
                                      Qt::QueuedConnection);
        };
        const GetLinks::ShortLinkResult result =
            GetLinks::RunShortLinkCommand(settings, callbacks, stop);
        QMetaObject::invokeMethod(this, [this, result, serviceSaid] {
            if (!serviceSaid.isEmpty())
                StatusBeforeRun = serviceSaid;  // where the panel's earlier words would be
            EndRun(result);
            // Said once: the next run clears it as it clears a failure.
            if (!serviceSaid.isEmpty())
                FailureShown = true;
        }, Qt::QueuedConnection);
    });
}

void TForm1::Button5Click()
{
    Edit_URL_JM->selectAll();
    Edit_URL_JM->copy();
    ShowStatus(QStringLiteral("复制成功..."));
}

void TForm1::Button4Click()
{
    // Anything but a web address is not opened, silently as before; a web
    // address that nothing could open is said.
    const QString link = Edit_URL_JM->text();
    if (!OpenWebAddress(link) && !HostOf(link.trimmed()).isEmpty())
        ShowStatus(QStringLiteral("无法打开 %1：没有找到网页浏览器。请安装一个浏览器，"
                                  "或用 xdg-settings set default-web-browser 设置默认浏览器。")
                       .arg(link.trimmed()));
}

void TForm1::Label4Click()
{
    OpenAddress(QString::fromStdString(Settings.FunPageUrl));
}

// Like an auto-sized, word-wrapped label: the stored width stays unless a
// single word is wider (an address has no spaces), and the height grows to
// hold every line.
void TForm1::FitLabel1()
{
    const QFontMetrics metrics(Label1->font());
    int width = Label1->width();
    for (const QString &word : Label1->text().split(u' ', Qt::SkipEmptyParts))
        width = std::max(width, metrics.horizontalAdvance(word) + 1);
    width = std::min(width, this->width() - Label1->x() - 8);
    int height = Label1->height();
    if (metrics.horizontalAdvance(Label1->text()) > width)
        height = std::max(height, Label1->heightForWidth(width));
    Label1->resize(width, height);
}

void TForm1::ShowAttempt(int Attempt)
{
    if (!Running)
        return;
    StatusPanels[1]->setText(QString::number(Attempt + 1));
}

void TForm1::ShowProgress(const GetLinks::RunProgress &Progress)
{
    if (!Running)
        return;
    // Rounded up: "0 seconds left" only once the time is really out.
    const auto left = (Progress.timeLeft.count() + 999) / 1000;
    ShowStatus(QStringLiteral("第 %1/%2 次请求，还剩 %3 秒；按 Esc 取消")
                   .arg(Progress.attempt)
                   .arg(Progress.maxAttempts)
                   .arg(left));
}

void TForm1::CancelRun()
{
    if (Running)
        Run.request_stop();
}

void TForm1::EndRun(const GetLinks::ShortLinkResult &Result, const QString &Why)
{
    if (Run.joinable())
        Run.join();
    Running = false;
    Edit_Url->setReadOnly(false);
    Button3->setEnabled(true);
    StatusPanels[1]->clear();
    // The progress line gives way to what the panel said before the run.
    ShowStatus(StatusBeforeRun);
    if (Result.outcome == GetLinks::ShortLinkOutcome::Found) {
        Edit_URL_JM->setText(QString::fromStdU16String(Result.shortLink));
        // Selected, so that Ctrl+C copies it.
        Edit_URL_JM->setFocus(Qt::OtherFocusReason);
        Edit_URL_JM->selectAll();
        RecordLink(QString::fromStdU16String(Result.shortLink), RunLongLink);
        emit LinkMade(QString::fromStdU16String(Result.shortLink), RunLongLink);
    } else if (Result.outcome == GetLinks::ShortLinkOutcome::Cancelled) {
        ShowStatus(QStringLiteral("已取消，未取得短网址（发出 %1 次请求）。").arg(Result.attempts));
        Edit_Url->setFocus(Qt::OtherFocusReason);
    } else if (Result.outcome == GetLinks::ShortLinkOutcome::EmptyInput) {
        ShowMessage(this, QString::fromUtf8(GetLinks::EmptyInputMessage));
    } else {
        if (const QString said = Why.isEmpty() ? ShortLinkFailureText(Result, Settings) : Why;
            !said.isEmpty()) {
            ShowStatus(said);
            FailureShown = true;
        }
        Edit_Url->setFocus(Qt::OtherFocusReason);
    }
    emit ShortLinkCommandEnded();
}

// The built-in service may have stopped since the last press: started again
// here, before anything is sent. Said: what to tell once it is running
// again; the result: why it cannot be used. Blocking: on the run's thread.
std::optional<QString> TForm1::CheckLocalService(const std::optional<ServiceStarter::Plan> &Service,
                                                 std::stop_token Stop, QString &Said)
{
    if (!Service)
        return std::nullopt;
    const ServiceStarter::Result started = ServiceStarter::EnsureRunning(*Service, Stop);
    if (started.outcome == ServiceStarter::Outcome::Started)
        Said = QStringLiteral("本地短网址服务没有应答，已重新启动它。");
    if (ServiceStarter::IsUsable(started.outcome) || started.outcome == ServiceStarter::Outcome::Cancelled)
        return std::nullopt;
    return ServiceStarter::Describe(started);
}

// The run ended before its first request: the built-in service cannot be used.
void TForm1::EndRunUnsent(const QString &Why)
{
    GetLinks::ShortLinkResult unsent;
    unsent.outcome = GetLinks::ShortLinkOutcome::AllAttemptsFailed;
    EndRun(unsent, Why);
}

// The values take effect from the next run, read back through the core's
// loader so that they are exactly what the next start would use.
void TForm1::OpenSettings()
{
    TSettingsPage page(SettingsFile, this);
    page.setObjectName(QStringLiteral("SettingsPage"));
    page.setFont(font());
    if (ExtendSettings)
        ExtendSettings(&page);
    if (page.exec() != QDialog::Accepted)
        return;
    const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings(SettingsFile.toStdString());
    Settings = loaded.values;
    ShowStatus(QStringLiteral("设置已保存，下次按“短网址”时生效。"));
    emit SettingsSaved();
}

void TForm1::ReportHistoryProblem()
{
    if (const std::optional<QString> problem = History.TakeProblem())
        ShowMessage(this, *problem, MessageKind::Warning);
}

void TForm1::ShowHistory()
{
    if (!HistoryPage) {
        HistoryPage = new THistoryPage(History, [this](const QString &Text) { ShowStatus(Text); },
                                       [this] { ReportHistoryProblem(); }, TabSheet3);
        HistoryPage->setObjectName(QStringLiteral("HistoryPage"));
        connect(HistoryPage, &THistoryPage::WindowAsked, this, &TForm1::OpenHistoryWindow);
        for (QPushButton *button : HistoryPage->findChildren<QPushButton *>())
            button->installEventFilter(this);
        HistoryPage->show();
    }
    HistoryPage->Reload();
}

void TForm1::OpenHistoryWindow()
{
    if (!HistoryWindow) {
        HistoryWindow = new THistoryWindow(History.File(), [this](const QString &Text) { ShowStatus(Text); }, this);
        HistoryWindow->setFont(font());
        for (QWidget *control : HistoryWindow->findChildren<QWidget *>())
            control->setFont(font());
    }
    HistoryWindow->Reload();
    HistoryWindow->show();
    HistoryWindow->raise();
    HistoryWindow->activateWindow();
}

void TForm1::StopRun()
{
    Run.request_stop();
    if (Run.joinable())
        Run.join();
}

void TForm1::showEvent(QShowEvent *Event)
{
    if (!Centred) {
        Centred = true;
        // move() places the frame, so centre the frame where its size is known.
        if (const QScreen *desktop = screen())
            move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(),
                                     desktop->availableGeometry())
                     .topLeft());
    }
    QWidget::showEvent(Event);
}

void TForm1::closeEvent(QCloseEvent *Event)
{
    if (!std::exchange(Quitting, false) && KeepOnClose && KeepOnClose()) {
        hide();
        Event->ignore();
        return;
    }
    // Cancel now; the destructor waits for the worker, which ends within a second.
    Run.request_stop();
    QWidget::closeEvent(Event);
    emit Closed();
}

bool TForm1::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == Label4 && Event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(Event);
        if (mouse->button() == Qt::LeftButton && Label4->rect().contains(mouse->position().toPoint())) {
            Label4Click();
            return true;
        }
    }
    if (Watched == Label4 && (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut)) {
        // Underlined while it has the focus: a label draws no focus frame.
        QFont underlined = Label4->font();
        underlined.setUnderline(Event->type() == QEvent::FocusIn);
        Label4->setFont(underlined);
    }
    if (Watched == Label4 && Event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            Label4Click();
            return true;
        }
    }
    if (Event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(Event);
        auto *button = qobject_cast<QPushButton *>(Watched);
        if (button && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
