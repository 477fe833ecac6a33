/*
 * Turns the results of a batch shortening run into Chinese summary text, and watches for a streak
 * of links whose runs all failed in the same unanswered way. SummaryText joins only the non-zero
 * counts, except the failure count, which always appears. SameFailureWatch::note is fed one link's
 * result at a time, in order. It remembers the last failure's cause, curl code and whether it was
 * held back, and counts how many links in a row matched. It returns true once that count reaches
 * Links, and why() then describes the streak.
 */
#include "Batch.h"

#include <algorithm>

namespace KurzoCli {

using GetLinks::FailureCause;
using GetLinks::ShortLinkOutcome;

std::string SummaryText(const BatchTally &T)
{
    // Each count carries the measure word 个.
    const auto Count = [](std::size_t N) { return std::to_string(N) + " 个"; };
    const std::size_t Links = T.made + T.existing + T.gotten + T.failed + T.notTried;
    // With no links at all, only this sentence and any blank-line note appear.
    std::string Text = Links == 0 ? std::string("没有要缩短的链接") : "共 " + Count(Links) + "链接：";
    if (Links > 0) {
        std::string Parts;
        const auto Add = [&Parts](const std::string &Part) { Parts += (Parts.empty() ? "" : "，") + Part; };
        if (T.made > 0)
            Add("新建 " + Count(T.made));
        if (T.existing > 0)
            Add("已存在 " + Count(T.existing));
        if (T.gotten > 0)
            Add("取得短网址 " + Count(T.gotten));
        // The failure count is always added. With 3 made and nothing else, the text is "共 3 个链接：新建
        // 3 个，失败 0 个。".
        Add("失败 " + Count(T.failed));
        if (T.notTried > 0)
            Add("未尝试 " + Count(T.notTried));
        Text += Parts;
    }
    if (T.blank > 0)
        Text += "；跳过了 " + Count(T.blank) + "空行";
    return Text + "。";
}

namespace {

// Whether the run never got an answer: every request failed to connect or
// timed out, or the service's wait left it no time to send.
bool NeverReached(const GetLinks::ShortLinkResult &R, bool &HeldBack)
{
    // A timeout whose last failure asked for a wait counts as never reached, whatever the earlier
    // failures were.
    HeldBack = R.outcome == ShortLinkOutcome::TimedOut && R.lastFailure().retryAfterSeconds > 0;
    if (HeldBack)
        return true;
    if (R.outcome != ShortLinkOutcome::AllAttemptsFailed && R.outcome != ShortLinkOutcome::TimedOut)
        return false;
    const auto Unanswered = [](const GetLinks::AttemptFailure &F) {
        return F.cause == FailureCause::CouldNotConnect || F.cause == FailureCause::TimedOut ||
               F.cause == FailureCause::Stopped;
    };
    // At least one attempt must really have gone out, not merely been stopped. Every failure must
    // be a connect failure, a timeout or a stop.
    return std::any_of(R.failures.begin(), R.failures.end(),
                       [](const auto &F) { return F.cause != FailureCause::Stopped; }) &&
           std::all_of(R.failures.begin(), R.failures.end(), Unanswered);
}

} // namespace

bool SameFailureWatch::note(const GetLinks::ShortLinkResult &R)
{
    bool HeldBack = false;
    if (!NeverReached(R, HeldBack)) {
        inARow = 0;
        return false;
    }
    // The last request that went out says how it failed.
    const auto Sent = std::find_if(R.failures.rbegin(), R.failures.rend(),
                                   [](const auto &F) { return F.cause != FailureCause::Stopped; });
    // Held back, the way is the hold, whatever the answers before it were.
    const bool Known = Sent != R.failures.rend() && !HeldBack;
    const FailureCause Cause = Known ? Sent->cause : FailureCause::Stopped;
    const int Code = Known ? Sent->curlCode : 0;
    // A match needs an existing streak and an equal cause, curl code and hold; anything else
    // restarts the streak at 1.
    const bool Same = inARow > 0 && Cause == cause && Code == curlCode && HeldBack == heldBack;
    inARow = Same ? inARow + 1 : 1;
    cause = Cause;
    curlCode = Code;
    heldBack = HeldBack;
    // With Links = 3, the third identical unanswered result in a row returns true, and any reached
    // result in between resets the count to 0.
    return inARow >= Links;
}

std::string SameFailureWatch::why() const
{
    const std::string Row = "连续 " + std::to_string(inARow) + " 个链接";
    if (heldBack)
        return "短网址服务要求等待的时间超出了" + Row + "各自的运行时间";
    // Any cause other than a timeout is worded as a failure to connect.
    return Row + (cause == FailureCause::TimedOut ? "都等不到短网址服务的应答" : "都无法连接到短网址服务");
}

} // namespace KurzoCli
