#include "AttemptFailure.h"

#include "LocaleText.h"
#include "SafeText.h"

namespace GetLinks {

namespace {

// What happened, before the answer's own words.
std::u16string WhatHappened(const AttemptFailure &Failure)
{
    switch (Failure.cause) {
    case FailureCause::None:
        return u"没有出错";
    case FailureCause::CouldNotConnect:
        return u"无法连接到短网址服务";
    case FailureCause::TimedOut:
        return u"短网址服务应答超时";
    case FailureCause::Stopped:
        return u"已停止";
    case FailureCause::HttpStatus:
        return Failure.httpStatus >= 400 && Failure.httpStatus <= 499 ? u"短网址服务拒绝了请求"
                                                                      : u"短网址服务的应答出错";
    case FailureCause::NoShortLink:
        return u"应答中没有短网址";
    case FailureCause::RefusedShortLink:
        return u"应答中的短网址不可接受";
    case FailureCause::TransferFailed:
        return u"应答中途中断或无法读取";
    case FailureCause::NotSent:
        return u"请求没有发出";
    }
    return u"出错";
}

bool EndsASentence(std::u16string_view Text)
{
    return Text.ends_with(u"。") || Text.ends_with(u"！") || Text.ends_with(u"？") || Text.ends_with(u".");
}

} // namespace

std::u16string DescribeFailure(const AttemptFailure &Failure)
{
    std::u16string Out = WhatHappened(Failure);
    if (Failure.cause == FailureCause::None)
        return Out;
    // The answer's status and title, then its reason, then what to look at.
    std::u16string Said;
    if (Failure.httpStatus != 0)
        Said = FromUtf8("HTTP " + std::to_string(Failure.httpStatus));
    if (!Failure.pageTitle.empty())
        Said += (Said.empty() ? u"" : u"，") + (u"页面标题\u201C" + Failure.pageTitle + u"\u201D");
    if (!Failure.detail.empty() && Failure.cause != FailureCause::HttpStatus)
        Said += (Said.empty() ? u"" : u"，") + FromUtf8(Failure.detail);
    if (!Said.empty())
        Out += u"（" + Said + u"）";
    if (!Failure.reason.empty()) {
        Out += u"：" + Failure.reason;
        if (!EndsASentence(Failure.reason))
            Out += u"。";
    } else {
        Out += u"。";
    }
    if (!Failure.settingsKey.empty())
        Out += FromUtf8("请检查设置 " + Failure.settingsKey + "。");
    // Every part may come from the peer; none may act on the terminal.
    return ShownEscaped(Out);
}

} // namespace GetLinks
