/*
 * Keeps up to RecentShown (short, long) pairs and rebuilds the menu's link actions from them on
 * each SetRecent or AddRecent. The link actions sit between the NoneYet placeholder and the
 * RecentEnd separator. The fixed actions only emit signals and leave the work to the owner. A link
 * action emits Copying, puts the link on the clipboard, then emits Copied.
 */
#include "TrayIcon.h"

#include "MainIcon.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// A menu line of a link: whole up to a width a menu can show, the rest in
// its tooltip.
QString MenuText(const QString &ShortLink, const QString &LongLink)
{
    // Capped at 80 characters: a longer line keeps 79 of them plus an ellipsis.
    QString text = ShortLink + QStringLiteral("  ←  ") + LongLink;
    if (text.size() > 80)
        text = text.left(79) + u'…';
    // A single & would be taken for a shortcut mark.
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

TTrayIcon::TTrayIcon(QObject *Parent)
    : QObject(Parent), Icon(new QSystemTrayIcon(this)), TrayMenu(new QMenu)
{
    // Uses MainIcon when no application icon has been set.
    Icon->setIcon(QApplication::windowIcon().isNull() ? MainIcon() : QApplication::windowIcon());
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    TrayMenu->setToolTipsVisible(true);
    TrayMenu->addSection(QStringLiteral("最近的短网址（点击复制）"));
    NoneYet = TrayMenu->addAction(QStringLiteral("还没有短网址"));
    NoneYet->setEnabled(false);
    // RecentEnd marks where Rebuild inserts the links, above the fixed actions.
    RecentEnd = TrayMenu->addSeparator();
    QAction *shorten = TrayMenu->addAction(QStringLiteral("缩短剪贴板中的网址"));
    shorten->setObjectName(QStringLiteral("TrayShortenClipboard"));
    connect(shorten, &QAction::triggered, this, &TTrayIcon::ShortenClipboardAsked);
    QAction *open = TrayMenu->addAction(QStringLiteral("打开窗口"));
    open->setObjectName(QStringLiteral("TrayOpenWindow"));
    connect(open, &QAction::triggered, this, &TTrayIcon::OpenWindowAsked);
    QAction *settings = TrayMenu->addAction(QStringLiteral("设置..."));
    settings->setObjectName(QStringLiteral("TraySettings"));
    connect(settings, &QAction::triggered, this, &TTrayIcon::SettingsAsked);
    TrayMenu->addSeparator();
    QAction *quit = TrayMenu->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("TrayQuit"));
    connect(quit, &QAction::triggered, this, &TTrayIcon::QuitAsked);

    Icon->setToolTip(QStringLiteral("Kurzo 短网址生成器"));
    Icon->setContextMenu(TrayMenu);
    connect(Icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        // A single or double click opens the window; the right-click menu comes from
        // setContextMenu.
        if (Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick)
            emit OpenWindowAsked();
    });
}

TTrayIcon::~TTrayIcon()
{
    Icon->hide();
    delete TrayMenu;
}

bool TTrayIcon::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QRect TTrayIcon::Geometry() const
{
    return Icon->isVisible() ? Icon->geometry() : QRect();
}

void TTrayIcon::Show()
{
    Icon->show();
}

void TTrayIcon::SetRecent(const QVector<QPair<QString, QString>> &Links)
{
    // mid copes with a shorter list: 3 links stay 3, and 12 keep only the first 8.
    Recent = Links.mid(0, RecentShown);
    Rebuild();
}

void TTrayIcon::AddRecent(const QString &ShortLink, const QString &LongLink)
{
    // Newest first, so a ninth link pushes the oldest one out.
    Recent.prepend({ShortLink, LongLink});
    if (Recent.size() > RecentShown)
        Recent.resize(RecentShown);
    Rebuild();
}

void TTrayIcon::Rebuild()
{
    // Deleting an action also takes it off the menu, so the old links are gone before the new ones
    // are added.
    for (QAction *action : RecentActions)
        delete action;
    RecentActions.clear();
    NoneYet->setVisible(Recent.isEmpty());
    int n = 0;
    for (const auto &[shortLink, longLink] : Recent) {
        auto *action = new QAction(MenuText(shortLink, longLink), TrayMenu);
        action->setObjectName(QStringLiteral("TrayRecent%1").arg(n++));
        action->setToolTip(shortLink + u'\n' + longLink);
        // The link is captured by value, so each action copies the link it was built for even
        // after Recent changes.
        connect(action, &QAction::triggered, this, [this, link = shortLink] {
            emit Copying(link);
            QGuiApplication::clipboard()->setText(link);
            emit Copied(link);
        });
        // Each action is inserted just above RecentEnd, so the menu keeps Recent's order with the
        // newest at the top.
        TrayMenu->insertAction(RecentEnd, action);
        RecentActions << action;
    }
}
