#include "ShortLinkFailure.h"

namespace {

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
        if (Said.endsWith(u'。'))
            Said.chop(1);
        Said += u'：' + QString::fromStdU16String(Failure.reason);
        if (!Said.endsWith(u'。') && !Said.endsWith(u'！') && !Said.endsWith(u'？') && !Said.endsWith(u'.'))
            Said += u'。';
    }
    if (!Failure.settingsKey.empty())
        Said += QStringLiteral("请检查设置 %1。").arg(QString::fromStdString(Failure.settingsKey));
    return Said;
}

QString Sentence(const GetLinks::ShortLinkResult &Result, const GetLinks::ServiceSettings &Settings);

} // namespace

QString ShortLinkFailureText(const GetLinks::ShortLinkResult &Result,
                             const GetLinks::ServiceSettings &Settings)
{
    const QString said = Sentence(Result, Settings);
    return said.isEmpty() ? said : WithReason(said, Result.lastFailure());
}

namespace {

QString Sentence(const GetLinks::ShortLinkResult &Result, const GetLinks::ServiceSettings &Settings)
{
    using GetLinks::FailureCause;
    using GetLinks::ShortLinkOutcome;
    const GetLinks::AttemptFailure last = Result.lastFailure();
    const QString host = QString::fromStdString(Settings.ApiUrl.empty() ? Settings.ShareServiceHost
                                                                         : Settings.ApiUrl);
    const QString head = QStringLiteral("未能取得短网址（%1 次请求）：").arg(Result.attempts);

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
    case FailureCause::None:
        break;
    }
    return head + QStringLiteral("应答中没有短网址。");
}

} // namespace
