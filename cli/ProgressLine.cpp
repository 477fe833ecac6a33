#include "ProgressLine.h"

#include "LocaleText.h"

#include <cstdio>

#include <unistd.h>

namespace KurzoCli {

ProgressLine::ProgressLine(bool Wanted) : enabled(Wanted && ::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const std::string &Where, const GetLinks::RunProgress &Progress)
{
    if (!enabled)
        return;
    const long long Left = (Progress.timeLeft.count() + 999) / 1000;
    const std::string Text = "\r\x1b[K" + Where + "：第 " + std::to_string(Progress.attempt) + "/" +
                             std::to_string(Progress.maxAttempts) + " 次请求，剩余 " +
                             std::to_string(Left) + "/" + std::to_string(Progress.runTimeoutSeconds) + " 秒";
    const std::string Bytes = GetLinks::EncodeLocaleText(GetLinks::FromUtf8(Text));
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
