/*
 * Turns a short-link run that ended without a link into one Chinese status sentence.
 * ShortLinkFailureText first picks out the case where every attempt failed because nothing
 * accepted the connection, and gives NotRunning's advice. Otherwise Sentence picks the text from
 * the run's outcome or from the last attempt's cause. WithReason then appends the answer's own
 * reason and the setting to check, and Answer adds the HTTP status and page title in brackets when
 * an answer came back.
 */
#include "ShortLinkFailure.h"

#include <QUrl>

#include <curl/curl.h>

namespace {

// Status 404 with title "Not Found" gives "（HTTP 404，页面标题“Not Found”）". With neither known the
// result is empty, so the caller's %1 disappears.
QString Answer(const GetLinks::AttemptFailure &Failure)
{
    QString said;
    if (Failure.httpStatus != 0)
        said = QStringLiteral("HTTP %1").arg(Failure.httpStatus);
    if (!Failure.pageTitle.empty()) {
        if (!said.isEmpty())
            said += u'，';
        said += QStringLiteral("页面标题“%1”").arg(QString::fromStdU16String(Failure.pageTitle));
    }
    return said.isEmpty() ? said : QStringLiteral("（%1）").arg(said);
}

// The answer's own reason and the setting to look at, from the core, after
// the window's sentence of what happened.
QString WithReason(QString Said, const GetLinks::AttemptFailure &Failure)
{
    if (!Failure.reason.empty()) {
        // The full stop is dropped so the reason follows a colon: "…服务 x。" with reason "bad key"
        // becomes "…服务 x：bad key。".
        if (Said.endsWith(u'。'))
            Said.chop(1);
        Said += u'：' + QString::fromStdU16String(Failure.reason);
        // A reason that already ends in Chinese or ASCII sentence punctuation keeps it; anything
        // else is closed with a full stop.
        if (!Said.endsWith(u'。') && !Said.endsWith(u'！') && !Said.endsWith(u'？') && !Said.endsWith(u'.'))
            Said += u'。';
    }
    if (!Failure.settingsKey.empty())
        Said += QStringLiteral("请检查设置 %1。").arg(QString::fromStdString(Failure.settingsKey));
    return Said;
}

// Declared ahead so ShortLinkFailureText can call it; its body is in the second anonymous
// namespace below.
QString Sentence(const GetLinks::ShortLinkResult &Result, const GetLinks::ServiceSettings &Settings);

// Nothing listens where the settings point: the service is not running (or
// a firewall is in the way), and the host setting itself is not at fault.
bool NothingListens(const GetLinks::AttemptFailure &Failure)
{
    // Only connection failures count here; a timeout or an HTTP error means the address itself may
    // be at fault.
    if (Failure.cause != GetLinks::FailureCause::CouldNotConnect)
        return false;
    // CURLE_COULDNT_CONNECT decides at once; otherwise curl's error text is searched, ignoring
    // case, for the usual refusal phrases.
    if (Failure.curlCode == CURLE_COULDNT_CONNECT)
        return true;
    const QString detail = QString::fromStdString(Failure.detail);
    return detail.contains(QStringLiteral("Couldn't connect"), Qt::CaseInsensitive) ||
           detail.contains(QStringLiteral("Connection refused"), Qt::CaseInsensitive) ||
           detail.contains(QStringLiteral("Failed to connect"), Qt::CaseInsensitive);
}

bool IsLoopback(const QString &HostAndPort)
{
    const QString host = HostAndPort.section(u':', 0, 0).toLower();
    return host == u"127.0.0.1" || host == u"localhost" || host.startsWith(QStringLiteral("127.")) ||
           HostAndPort.startsWith(QStringLiteral("[::1]"));
}

// What to do when nothing listens: start the local service, or look at the
// far one.
QString NotRunning(const GetLinks::ShortLinkResult &Result, const GetLinks::ServiceSettings &Settings)
{
    // With ApiUrl set, its host is taken through QUrl; otherwise ShareServiceHost, written as host
    // and optional port, goes through IsLoopback. Only a local address gets the advice to start
    // kurzo-share.
    const bool api = !Settings.ApiUrl.empty();
    const QString where = QString::fromStdString(api ? Settings.ApiUrl : Settings.ShareServiceHost);
    const QString head = QStringLiteral("未能取得短网址（%1 次请求）：").arg(Result.attempts);
    const QUrl apiUrl(where);
    if (api ? (apiUrl.host() == u"127.0.0.1" || apiUrl.host() == u"localhost") : IsLoopback(where))
        return head + QStringLiteral("本机的短网址服务 kurzo-share 没有在运行（%1 上没有程序应答）。"
                                     "请启动它：在终端中运行 systemctl --user start kurzo-share.socket，"
                                     "或直接运行 kurzo-share，然后再试。").arg(where);
    return head + QStringLiteral("短网址服务 %1 没有应答（连接被拒绝）：服务可能没有在运行，或被防火墙挡住。"
                                 "请确认那台服务器上的服务已经启动，然后再试。").arg(where);
}

} // namespace

QString ShortLinkFailureText(const GetLinks::ShortLinkResult &Result,
                             const GetLinks::ServiceSettings &Settings)
{
    GetLinks::AttemptFailure last = Result.lastFailure();
    if (Result.outcome == GetLinks::ShortLinkOutcome::AllAttemptsFailed && NothingListens(last)) {
        last.settingsKey.clear();  // the address is right: nothing answers there
        last.reason.clear();
        // With the key and reason both cleared, WithReason returns NotRunning's sentence
        // unchanged.
        return WithReason(NotRunning(Result, Settings), last);
    }
    const QString said = Sentence(Result, Settings);
    // An empty sentence (link found, empty input, cancelled) stays empty, so the caller shows
    // nothing.
    return said.isEmpty() ? said : WithReason(said, last);
}

namespace {

QString Sentence(const GetLinks::ShortLinkResult &Result, const GetLinks::ServiceSettings &Settings)
{
    using GetLinks::FailureCause;
    using GetLinks::ShortLinkOutcome;
    // Only the last attempt's cause picks the text; earlier attempts may have failed differently.
    const GetLinks::AttemptFailure last = Result.lastFailure();
    const QString host = QString::fromStdString(Settings.ApiUrl.empty() ? Settings.ShareServiceHost
                                                                         : Settings.ApiUrl);
    const QString head = QStringLiteral("未能取得短网址（%1 次请求）：").arg(Result.attempts);

    // TimedOut and Refused are decided by the outcome alone; AllAttemptsFailed falls through to
    // the switch on the last cause.
    switch (Result.outcome) {
    case ShortLinkOutcome::Found:
    case ShortLinkOutcome::EmptyInput:
    case ShortLinkOutcome::Cancelled:
        return {};
    case ShortLinkOutcome::TimedOut:
        return head + QStringLiteral("超过 %1 秒仍没有结果，已停止。").arg(Settings.RunTimeoutSeconds);
    case ShortLinkOutcome::Refused:
        return head + QStringLiteral("短网址服务拒绝了这个网址%1。").arg(Answer(last));
    case ShortLinkOutcome::AllAttemptsFailed:
        break;
    }
    switch (last.cause) {
    case FailureCause::CouldNotConnect:
        return head + QStringLiteral("无法连接到短网址服务 %1。").arg(host);
    case FailureCause::TimedOut:
        return head + QStringLiteral("短网址服务 %1 应答超时。").arg(host);
    case FailureCause::HttpStatus:
        return head + QStringLiteral("短网址服务的应答出错%1。").arg(Answer(last));
    case FailureCause::NoShortLink:
        return head + QStringLiteral("应答中没有短网址%1。").arg(Answer(last));
    case FailureCause::RefusedShortLink:
        return head + QStringLiteral("应答中的短网址不在 %1 上%2。")
                          .arg(QString::fromStdString(Settings.ShortLinkHost), Answer(last));
    case FailureCause::TransferFailed:
        return head + QStringLiteral("应答中途中断或无法读取%1。").arg(Answer(last));
    case FailureCause::Stopped:
        return head + QStringLiteral("已停止。");
    case FailureCause::NotSent:
        return head + QStringLiteral("请求没有发出。");
    // None falls through to the closing sentence after the switch.
    case FailureCause::None:
        break;
    }
    return head + QStringLiteral("应答中没有短网址。");
}

} // namespace
