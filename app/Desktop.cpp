/*
 * Connects the main window to the desktop: it builds the notifier, the clipboard watcher, the
 * global shortcut, the bus object and a file watcher, and routes their signals to the window and a
 * clipboard shortener. The shortcut, the bus and the tray menu all ask for a shortening through
 * ShortenClipboard, while the watcher hands a copied link straight to the shortener. The settings
 * page writes the [Desktop] values to the file, and Reload reads both sections back, applying only
 * what changed against the previous values. The tray icon is made lazily, retried until a tray
 * host exists, and its recent list is filled from the history file on a worker thread.
 */
#include "Desktop.h"

#include "Autostart.h"
#include "ClipboardShortener.h"
#include "ClipboardWatcher.h"
#include "DesktopBus.h"
#include "GlobalShortcut.h"
#include "HistoryReader.h"
#include "MessageBoxes.h"
#include "Notifications.h"
#include "TrayIcon.h"
#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

TDesktop::TDesktop(TForm1 &Form_, QString SettingsFile_, QObject *Parent)
    : QObject(Parent), Form(Form_), SettingsFile(std::move(SettingsFile_)),
      Settings(DesktopSettings::Read(SettingsFile)), Notifier(new TNotifier(this)),
      Watcher(new TClipboardWatcher(this)), Key(new TGlobalShortcut(this)), Bus(new TDesktopBus(this)),
      FileWatch(new QFileSystemWatcher(this))
{
    // Both callbacks are called at each shortening, so a shortening started after a reload uses
    // the window's current values, not those at construction.
    Clipboard = new TClipboardShortener(
        *Notifier, [this] { return Form.CurrentSettings(); }, [this] { return Form.LocalServicePlan(); }, this);
    // Each text the shortener is about to put on the clipboard goes to the watcher first, so the
    // dataChanged that follows is taken as its own copy and not shortened again.
    Clipboard->OwnCopy = [this](const QString &Text) { Watcher->Expect(Text); };
    // A clipboard shortening goes into the window's history and into the tray's recent list;
    // TrayIcon stays null until ShowTray succeeds, hence the check.
    connect(Clipboard, &TClipboardShortener::Made, this, [this](const QString &ShortLink, const QString &LongLink) {
        Form.RecordLink(ShortLink, LongLink);
        if (TrayIcon)
            TrayIcon->AddRecent(ShortLink, LongLink);
    });
    // Links the window made itself are only added to the tray's recent list here.
    connect(&Form, &TForm1::LinkMade, this, [this](const QString &ShortLink, const QString &LongLink) {
        if (TrayIcon)
            TrayIcon->AddRecent(ShortLink, LongLink);
    });
    // The watcher has already read and trimmed the text, so it calls Shorten directly instead of
    // going through ShortenFrom.
    connect(Watcher, &TClipboardWatcher::LinkCopied, Clipboard, &TClipboardShortener::Shorten);
    connect(Key, &TGlobalShortcut::Activated, this, &TDesktop::ShortenClipboard);
    // Bound reports every binding attempt; only a non-empty problem is shown, so a successful bind
    // stays silent.
    connect(Key, &TGlobalShortcut::Bound, this, [this](TGlobalShortcut::Way, const QString &Problem) {
        if (!Problem.isEmpty())
            Notifier->Notify(QStringLiteral("快捷键不可用"), Problem);
    });
    connect(Bus, &TDesktopBus::ActivateAsked, &Form, &TForm1::Raise);
    connect(Bus, &TDesktopBus::ShortenClipboardAsked, this, &TDesktop::ShortenClipboard);

    // Closing keeps the program running only when the setting is on and a tray icon really exists;
    // with KeepInTray on but no tray host yet, closing is not kept.
    Form.KeepOnClose = [this] { return Settings.KeepInTray && TrayShown(); };
    Form.ExtendSettings = [this](QWidget *Page) { AddDesktopPage(Page); };
    connect(&Form, &TForm1::SettingsSaved, this, &TDesktop::Reload);

    // Apply gets the current values as Old, so the autostart entry is written only when it is on
    // and the shortcut looks unchanged, which is why Bind is called explicitly next.
    Watch();
    Apply(Settings);
    Key->Bind(Settings.ShortcutKey);
}

TDesktop::~TDesktop()
{
    // Both hooks capture this, so they are cleared to keep the window from calling into a
    // destroyed object.
    Form.KeepOnClose = {};
    Form.ExtendSettings = {};
}

bool TDesktop::ClaimBus()
{
    return Bus->Claim();
}

bool TDesktop::TrayShown() const
{
    return TrayIcon != nullptr;
}

void TDesktop::ShowTray()
{
    if (TrayIcon)
        return;
    // Each retry calls ShowTray again after 2 s; the early return above keeps a later call from
    // making a second icon once one exists.
    if (!TTrayIcon::Available()) {
        // A tray host may come up after the session starts Kurzo.
        QTimer::singleShot(2000, this, &TDesktop::ShowTray);
        return;
    }
    TrayIcon = new TTrayIcon(this);
    connect(TrayIcon, &TTrayIcon::ShortenClipboardAsked, this, &TDesktop::ShortenClipboard);
    connect(TrayIcon, &TTrayIcon::OpenWindowAsked, &Form, &TForm1::Raise);
    connect(TrayIcon, &TTrayIcon::SettingsAsked, this, [this] {
        Form.Raise();
        Form.OpenSettings();
    });
    connect(TrayIcon, &TTrayIcon::QuitAsked, this, [this] {
        // Runs the window's own quit handler before ending the event loop, the same path its
        // button takes.
        Form.Button1Click();  // as 退出 does, also with the window hidden
        QCoreApplication::quit();
    });
    // A link copied from the tray's recent list is announced to the watcher first, so that copy is
    // not shortened.
    connect(TrayIcon, &TTrayIcon::Copying, Watcher, &TClipboardWatcher::Expect);
    connect(TrayIcon, &TTrayIcon::Copied, this, [this](const QString &Link) {
        Notifier->Notify(QStringLiteral("已复制短网址"), QStringLiteral("剪贴板中现在是 %1。").arg(Link));
    });
    TrayIcon->Show();
    LoadRecent();
    emit TrayReady();
}

// The newest links, read off the window's thread.
void TDesktop::LoadRecent()
{
    // The history path is read here on the window's thread and copied into the lambda; the worker
    // uses only it and its own locals, then posts the result back.
    RecentRead = std::jthread([this, file = Form.HistoryFile()] {
        const HistoryPageRead read = ReadHistoryPage(file, 0, TTrayIcon::RecentShown);
        QVector<QPair<QString, QString>> links;
        for (const HistoryEntry &entry : read.entries)
            links.append({entry.shortLink, entry.longLink});
        // Queued onto this object's thread: there the worker, already done, is joined, and the
        // list is applied only if the tray still exists.
        QMetaObject::invokeMethod(this, [this, links] {
            if (RecentRead.joinable())
                RecentRead.join();
            if (TrayIcon)
                TrayIcon->SetRecent(links);
        }, Qt::QueuedConnection);
    });
}

void TDesktop::ShortenClipboard()
{
    // The shortcut reads the primary selection instead of the clipboard when UsePrimarySelection
    // is set.
    Clipboard->ShortenFrom(Settings.UsePrimarySelection ? QClipboard::Selection : QClipboard::Clipboard);
}

// The file and its folder are both watched: an editor that saves by
// renaming replaces the file, and a file made later must be seen too.
void TDesktop::Watch()
{
    const QFileInfo info(SettingsFile);
    // The file entry is dropped and re-added on each call so the path follows whatever file now
    // sits there; the folder is added only once, while directories() is empty.
    if (!FileWatch->files().isEmpty())
        FileWatch->removePaths(FileWatch->files());
    if (info.exists())
        FileWatch->addPath(SettingsFile);
    if (FileWatch->directories().isEmpty() && info.absoluteDir().exists())
        FileWatch->addPath(info.absolutePath());
    // Watch runs on every Reload, so UniqueConnection keeps one connection each; without it Reload
    // would run once more per change after each reload.
    connect(FileWatch, &QFileSystemWatcher::fileChanged, this, &TDesktop::Reload, Qt::UniqueConnection);
    connect(FileWatch, &QFileSystemWatcher::directoryChanged, this, &TDesktop::Reload, Qt::UniqueConnection);
}

void TDesktop::Reload()
{
    Watch();
    // The [Service] values go to the window first, because Apply below takes ShortLinkHost from
    // Form.CurrentSettings().
    const GetLinks::LoadedSettings loaded = GetLinks::LoadServiceSettings(SettingsFile.toStdString());
    Form.ApplySettings(loaded.values);
    // The previous values are kept so Apply can tell which settings changed.
    const DesktopSettings old = Settings;
    Settings = DesktopSettings::Read(SettingsFile);
    Apply(old);
    emit SettingsReloaded();
}

void TDesktop::Apply(const DesktopSettings &Old)
{
    Watcher->SetOn(Settings.WatchClipboard);
    Watcher->SetRules(QString::fromStdString(Form.CurrentSettings().ShortLinkHost), Settings.WatchMinLength,
                      Settings.WatchSkipHosts);
    // Turning autostart off touches the entry only on that change; while it is on, the entry is
    // written again at each load with the current executable path.
    if (Settings.Autostart != Old.Autostart || Settings.Autostart) {
        if (const QString problem = Autostart::Apply(Settings.Autostart, QApplication::applicationFilePath());
            !problem.isEmpty())
            Notifier->Notify(QStringLiteral("无法设置随桌面启动"), problem);
    }
    if (Settings.ShortcutKey != Old.ShortcutKey)
        Key->Bind(Settings.ShortcutKey);
}

// The 设置 page's second half: the [Desktop] values, saved with the rest.
void TDesktop::AddDesktopPage(QWidget *Page)
{
    // The page must be a dialog with a vertical layout; otherwise no group is added and the
    // [Desktop] values cannot be saved from it.
    auto *layout = qobject_cast<QVBoxLayout *>(Page->layout());
    auto *dialog = qobject_cast<QDialog *>(Page);
    if (!layout || !dialog)
        return;
    auto *group = new QGroupBox(QStringLiteral("桌面（[Desktop] 一节）"), Page);
    group->setObjectName(QStringLiteral("DesktopGroup"));
    auto *form = new QFormLayout(group);
    auto *tray = new QCheckBox(QStringLiteral("关闭窗口后留在托盘中（KeepInTray）"), group);
    tray->setObjectName(QStringLiteral("SettingsKeepInTray"));
    tray->setChecked(Settings.KeepInTray);
    auto *autostart = new QCheckBox(QStringLiteral("随桌面启动，只显示托盘图标（Autostart）"), group);
    autostart->setObjectName(QStringLiteral("SettingsAutostart"));
    autostart->setChecked(Settings.Autostart);
    auto *key = new QKeySequenceEdit(QKeySequence(Settings.ShortcutKey, QKeySequence::PortableText), group);
    key->setObjectName(QStringLiteral("SettingsShortcutKey"));
    auto *primary = new QCheckBox(QStringLiteral("快捷键读取选中的文字，而不是剪贴板（UsePrimarySelection）"), group);
    primary->setObjectName(QStringLiteral("SettingsUsePrimarySelection"));
    primary->setChecked(Settings.UsePrimarySelection);
    auto *watch = new QCheckBox(QStringLiteral("自动缩短复制的长网址；按住 Alt 复制则不缩短（WatchClipboard）"), group);
    watch->setObjectName(QStringLiteral("SettingsWatchClipboard"));
    watch->setChecked(Settings.WatchClipboard);
    auto *minLength = new QSpinBox(group);
    minLength->setObjectName(QStringLiteral("SettingsWatchMinLength"));
    // The same range Read accepts, so a saved value is read back as saved.
    minLength->setRange(0, 100000);
    minLength->setValue(Settings.WatchMinLength);
    auto *skip = new QLineEdit(Settings.WatchSkipHosts.join(QStringLiteral(", ")), group);
    skip->setObjectName(QStringLiteral("SettingsWatchSkipHosts"));
    skip->setToolTip(QStringLiteral("用逗号分开的主机名，其子域名也算在内"));
    form->addRow(tray);
    form->addRow(autostart);
    form->addRow(QStringLiteral("缩短剪贴板中网址的快捷键（ShortcutKey）"), key);
    form->addRow(primary);
    form->addRow(watch);
    form->addRow(QStringLiteral("短于多少个字符的网址不自动缩短（WatchMinLength）"), minLength);
    form->addRow(QStringLiteral("不自动缩短的主机（WatchSkipHosts）"), skip);
    for (QWidget *control : group->findChildren<QWidget *>())
        control->setFont(Page->font());
    group->setFont(Page->font());
    // Placed before the layout's last item rather than appended at the end.
    layout->insertWidget(layout->count() - 1, group);
    // Starts from the current Settings and only writes the file; Settings itself changes when
    // Reload reads the file back.
    connect(dialog, &QDialog::accepted, this, [=, this] {
        DesktopSettings chosen = Settings;
        chosen.KeepInTray = tray->isChecked();
        chosen.Autostart = autostart->isChecked();
        // Only the first key is kept: entering Ctrl+K then Ctrl+L stores "Ctrl+K", and an empty
        // edit stores an empty key, which Write turns into "none".
        chosen.ShortcutKey = key->keySequence().isEmpty()
                                 ? QString()
                                 : QKeySequence(key->keySequence()[0]).toString(QKeySequence::PortableText);
        chosen.UsePrimarySelection = primary->isChecked();
        chosen.WatchClipboard = watch->isChecked();
        chosen.WatchMinLength = minLength->value();
        chosen.WatchSkipHosts.clear();
        // Parsed as Read parses it: "Example.COM, ,b.org" becomes example.com and b.org.
        for (const QString &host : skip->text().split(u',', Qt::SkipEmptyParts))
            if (const QString h = host.trimmed().toLower(); !h.isEmpty())
                chosen.WatchSkipHosts << h;
        // A failed write only warns; the file stays as it was, since WriteIniSection commits
        // through QSaveFile.
        if (!chosen.Write(SettingsFile))
            ShowMessage(&Form, QStringLiteral("无法写入设置文件 %1（没有权限或磁盘已满）。").arg(SettingsFile),
                        MessageKind::Warning);
    });
}
