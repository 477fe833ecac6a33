#pragma once
// Kurzo beyond its window: the tray icon, the clipboard shortcut, the
// notifications, the clipboard watcher, the session bus name, and the
// settings file watched for hand edits. Built by main around the one window.

#include "DesktopSettings.h"

#include <QObject>
#include <QString>

#include <thread>

class QFileSystemWatcher;
class TClipboardShortener;
class TClipboardWatcher;
class TDesktopBus;
class TForm1;
class TGlobalShortcut;
class TNotifier;
class TTrayIcon;

class TDesktop : public QObject {
    Q_OBJECT

public:
    TDesktop(TForm1 &Form, QString SettingsFile, QObject *Parent = nullptr);
    ~TDesktop() override;

    // Takes the session bus name; false when another Kurzo has it.
    bool ClaimBus();
    // The tray icon, when a tray host is there (or comes later).
    void ShowTray();
    bool TrayShown() const;

    void ShortenClipboard();
    TGlobalShortcut &Shortcut() { return *Key; }
    TTrayIcon *Tray() const { return TrayIcon; }
    TClipboardShortener &Shortener() { return *Clipboard; }
    const DesktopSettings &Current() const { return Settings; }

signals:
    // The settings file was read again (a hand edit or the 设置 page).
    void SettingsReloaded();
    void TrayReady();

private:
    void Reload();
    void Apply(const DesktopSettings &Old);
    void Watch();
    void LoadRecent();
    void AddDesktopPage(QWidget *Page);

    TForm1 &Form;
    QString SettingsFile;
    DesktopSettings Settings;
    TNotifier *Notifier;
    TClipboardShortener *Clipboard;
    TClipboardWatcher *Watcher;
    TGlobalShortcut *Key;
    TDesktopBus *Bus;
    TTrayIcon *TrayIcon = nullptr;
    QFileSystemWatcher *FileWatch;
    std::jthread RecentRead;
};
