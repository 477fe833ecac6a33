#pragma once
// The tray icon: the recent short links (a click copies one), shortening the
// clipboard's link, the window, 设置 and quit.

#include <QObject>
#include <QRect>
#include <QString>
#include <QVector>

class QAction;
class QMenu;
class QSystemTrayIcon;

class TTrayIcon : public QObject {
    Q_OBJECT

public:
    static constexpr int RecentShown = 8;

    explicit TTrayIcon(QObject *Parent = nullptr);
    ~TTrayIcon() override;

    // Whether a tray host is there to show it.
    static bool Available();
    void Show();
    // The newest first; the menu shows the first RecentShown.
    void SetRecent(const QVector<QPair<QString, QString>> &Links);
    void AddRecent(const QString &ShortLink, const QString &LongLink);
    QMenu *Menu() const { return TrayMenu; }
    // Where the tray host shows the icon, on the screen; empty before it does.
    QRect Geometry() const;

signals:
    void ShortenClipboardAsked();
    void OpenWindowAsked();
    void SettingsAsked();
    void QuitAsked();
    // A recent link goes onto the clipboard, and is there.
    void Copying(const QString &ShortLink);
    void Copied(const QString &ShortLink);

private:
    void Rebuild();

    QSystemTrayIcon *Icon;
    QMenu *TrayMenu;
    QVector<QPair<QString, QString>> Recent;  // short, long
    QVector<QAction *> RecentActions;
    QAction *NoneYet;
    QAction *RecentEnd;
};
