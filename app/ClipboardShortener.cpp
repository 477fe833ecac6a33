/*
 * Takes a link from the clipboard or selection, shortens it on a worker thread, and shows the
 * result through the notifier. ShortenFrom picks the link out of the text, Shorten starts the
 * worker, which first makes sure the local service is running when a plan is given, then runs the
 * short-link command. The worker hands its result back with a queued call to Finish, which joins
 * the thread, puts the short link on the clipboard and offers to restore the long one. Only one
 * run exists at a time: Run stays joinable until Finish joins it.
 */
#include "ClipboardShortener.h"

#include "LinkText.h"
#include "Notifications.h"
#include "ShortLinkCommand.h"
#include "ShortLinkFailure.h"

#include <QGuiApplication>
#include <QMimeData>

// Settings and LocalService are called at the start of each run, so each run uses the values of
// that moment.
TClipboardShortener::TClipboardShortener(TNotifier &Notifier_, std::function<GetLinks::ServiceSettings()> Settings_,
                                         std::function<std::optional<ServiceStarter::Plan>()> LocalService_,
                                         QObject *Parent)
    : QObject(Parent), Notifier(Notifier_), Settings(std::move(Settings_)), LocalService(std::move(LocalService_))
{
}

TClipboardShortener::~TClipboardShortener()
{
    // The worker sees the stop and returns without posting a result, so the join below does not
    // wait for a whole run.
    Run.request_stop();
    if (Run.joinable())
        Run.join();
}

void TClipboardShortener::ShortenFrom(QClipboard::Mode Mode)
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text(Mode);
    const QString link = LinkIn(text);
    if (link.isEmpty()) {
        // The message tells apart an empty selection, an empty clipboard and text that holds no
        // link.
        const QString said = text.trimmed().isEmpty()
                                 ? (Mode == QClipboard::Selection ? QStringLiteral("没有选中的文字，无法缩短网址。")
                                                                   : QStringLiteral("剪贴板是空的，没有网址可以缩短。"))
                                 : QStringLiteral("剪贴板中的文字不是网址：只有一个以 http:// 或 https:// 开头的网址才能缩短。");
        Notifier.Notify(QStringLiteral("未能缩短网址"), said);
        emit Ended(false, said);
        return;
    }
    Shorten(link);
}

void TClipboardShortener::Shorten(const QString &Link)
{
    // A run whose result Finish has not yet taken still counts as busy, so the new link is
    // refused, not queued.
    if (Run.joinable()) {
        const QString said = QStringLiteral("上一个网址还在缩短中，请稍候再试。");
        Notifier.Notify(QStringLiteral("未能缩短网址"), said);
        emit Ended(false, said);
        return;
    }
    // Settings and the service plan are fetched here on the caller's thread and copied into the
    // worker.
    Run = std::jthread([this, settings = Settings(), service = LocalService(), Link](std::stop_token Stop) {
        if (service) {
            const ServiceStarter::Result started = ServiceStarter::EnsureRunning(*service, Stop);
            if (!ServiceStarter::IsUsable(started.outcome)) {
                // A cancelled service start posts nothing; any other unusable start is reported as
                // a failure through Finish.
                if (started.outcome == ServiceStarter::Outcome::Cancelled)
                    return;
                QMetaObject::invokeMethod(this, [this, Link, why = ServiceStarter::Describe(started)] {
                    Finish(Link, {}, why);
                }, Qt::QueuedConnection);
                return;
            }
        }
        GetLinks::ShortLinkCallbacks callbacks;
        callbacks.readLongLink = [long16 = Link.toStdU16String()] { return long16; };
        const GetLinks::ShortLinkResult result = GetLinks::RunShortLinkCommand(settings, callbacks, Stop);
        // Only a cancel from this object's own stop is silent; a time-out still reaches Finish
        // with its failure text.
        if (result.outcome == GetLinks::ShortLinkOutcome::Cancelled && Stop.stop_requested())
            return;  // going away
        const QString shortLink = result.outcome == GetLinks::ShortLinkOutcome::Found
                                      ? QString::fromStdU16String(result.shortLink)
                                      : QString();
        const QString failure = shortLink.isEmpty() ? ShortLinkFailureText(result, settings) : QString();
        // Queued, so Finish runs on this object's thread and not the worker's.
        QMetaObject::invokeMethod(this, [this, Link, shortLink, failure] { Finish(Link, shortLink, failure); },
                                  Qt::QueuedConnection);
    });
}

void TClipboardShortener::Finish(const QString &LongLink, const QString &ShortLink, const QString &Failure)
{
    // Posting was the worker's last act, so this join waits at most for the thread to return.
    if (Run.joinable())
        Run.join();
    if (ShortLink.isEmpty()) {
        const QString said = Failure.isEmpty() ? QStringLiteral("未能取得短网址。") : Failure;
        Notifier.Notify(QStringLiteral("未能缩短网址"), said);
        emit Ended(false, said);
        return;
    }
    // OwnCopy is told of the text before it reaches the clipboard.
    if (OwnCopy)
        OwnCopy(ShortLink);
    QGuiApplication::clipboard()->setText(ShortLink);
    emit Made(ShortLink, LongLink);
    const QString said = QStringLiteral("剪贴板中现在是短网址 %1（原网址 %2）。").arg(ShortLink, LongLink);
    // The notification's action puts the long link back, telling OwnCopy first in the same way.
    Notifier.Notify(QStringLiteral("已缩短网址"), said, QStringLiteral("恢复原网址"), [this, LongLink] {
        if (OwnCopy)
            OwnCopy(LongLink);
        QGuiApplication::clipboard()->setText(LongLink);
    });
    emit Ended(true, said);
}
