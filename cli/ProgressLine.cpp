/*
 * Builds the batch progress line and draws it on standard error. ProgressText formats the line.
 * show puts a carriage return and an erase-to-end-of-line in front, so each call overwrites the
 * last one. clear erases the line only if something was drawn, so later output starts on a clean
 * line.
 */
#include "ProgressLine.h"

#include "LocaleText.h"

#include <cstdio>

#include <unistd.h>

namespace KurzoCli {

namespace {

// Rounds up: 1 ms shows as 1 second, and 1000 ms also as 1, so a wait under way never reads 0.
long long WholeSeconds(std::chrono::milliseconds T) { return (T.count() + 999) / 1000; }

} // namespace

std::string ProgressText(const BatchTally &Tally, const std::string &Where, const GetLinks::RunProgress &Progress)
{
    // The link under way is one past those done: with 781 done out of 1000, this reads "782/1000".
    std::string Text = std::to_string(Tally.done + 1);
    if (Tally.total > 0)
        Text += "/" + std::to_string(Tally.total);
    Text += "（" + Where + "）：";
    if (Progress.waiting.count() > 0)
        Text += "按服务的要求等待 " + std::to_string(WholeSeconds(Progress.waiting)) + " 秒后发出";
    Text += "第 " + std::to_string(Progress.attempt) + "/" + std::to_string(Progress.maxAttempts) + " 次请求，剩余 " +
            std::to_string(WholeSeconds(Progress.timeLeft)) + "/" + std::to_string(Progress.runTimeoutSeconds) + " 秒";
    return Text;
}

// A batch whose standard error is redirected draws nothing.
ProgressLine::ProgressLine(bool Wanted) : enabled(Wanted && ::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const BatchTally &Tally, const std::string &Where, const GetLinks::RunProgress &Progress)
{
    if (!enabled)
        return;
    const std::string Bytes =
        GetLinks::EncodeLocaleText(GetLinks::FromUtf8("\r\x1b[K" + ProgressText(Tally, Where, Progress)));
    std::fwrite(Bytes.data(), 1, Bytes.size(), stderr);
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::clear()
{
    if (!shown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown = false;
}

} // namespace KurzoCli
