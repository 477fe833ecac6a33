/*
 * Turns a ShortLinkResult that has no short link into the sentence the command line prints. It
 * names where the requests went and how many were sent, and picks the wording by outcome. For a
 * timeout it adds the last failure that was not the stop itself. When every failure was a connect
 * failure or a timeout, it also points to the settings file.
 */
#include "Messages.h"

#include "LocaleText.h"

#include <algorithm>

namespace KurzoCli {

using GetLinks::FailureCause;
using GetLinks::FromUtf8;
using GetLinks::ShortLinkOutcome;

std::string ServiceAddress(const GetLinks::ServiceSettings &Settings)
{
    if (!Settings.ApiUrl.empty())
        return Settings.ApiUrl;
    return Settings.ShareServiceScheme + "://" + Settings.ShareServiceHost + "/";
}

std::u16string RunFailureText(const GetLinks::ShortLinkResult &R, const GetLinks::LoadedSettings &Settings)
{
    const std::string Where = ServiceAddress(Settings.values);
    const std::string Sent = "向 " + Where + " 发出了 " + std::to_string(R.attempts) + " 次请求";
    // The last attempt that was not cut short by the stop, for a run that was.
    const auto LastAnswered = std::find_if(R.failures.rbegin(), R.failures.rend(), [](const auto &F) {
        return F.cause != FailureCause::Stopped;
    });
    const std::u16string Before = LastAnswered == R.failures.rend()
                                      ? std::u16string()
                                      : u"上一次请求：" + GetLinks::DescribeFailure(*LastAnswered);
    switch (R.outcome) {
    case ShortLinkOutcome::Found:
        return {};
    case ShortLinkOutcome::EmptyInput:
        return FromUtf8(GetLinks::EmptyInputMessage);
    case ShortLinkOutcome::Refused:
        return GetLinks::DescribeFailure(R.lastFailure());
    case ShortLinkOutcome::Cancelled:
        return FromUtf8("已取消（" + Sent + "）。");
    case ShortLinkOutcome::TimedOut:
        // A Retry-After longer than the run's remaining time ends the run, and the sentence says
        // so instead of reporting a plain timeout.
        if (const long long Asked = R.lastFailure().retryAfterSeconds; Asked > 0)
            return FromUtf8("短网址服务要求 " + std::to_string(Asked) + " 秒后再试，超出了 RunTimeoutSeconds=" +
                            std::to_string(Settings.values.RunTimeoutSeconds) + " 秒所剩的时间（" + Sent +
                            "），没有再发。") +
                   Before;
        return FromUtf8("在 RunTimeoutSeconds=" + std::to_string(Settings.values.RunTimeoutSeconds) +
                        " 秒内没有取得短网址（" + Sent + "），已停止。") +
               Before;
    case ShortLinkOutcome::AllAttemptsFailed:
        break;
    }
    // With an empty failures list this is false, so the settings hint needs at least one failure,
    // and each failure must be a connect failure or a timeout.
    const bool NeverAnswered =
        !R.failures.empty() && std::all_of(R.failures.begin(), R.failures.end(), [](const auto &F) {
            return F.cause == FailureCause::CouldNotConnect || F.cause == FailureCause::TimedOut;
        });
    std::u16string Text = FromUtf8(Sent + "，仍没有短网址：") + GetLinks::DescribeFailure(R.lastFailure());
    if (NeverAnswered)
        Text += FromUtf8("短网址服务在运行吗？设置文件是 " + Settings.file + "。");
    return Text;
}

} // namespace KurzoCli
