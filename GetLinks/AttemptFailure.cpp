/*
 * Turns an AttemptFailure into one sentence for a person. WhatHappened gives the opening phrase
 * for the cause, and CurlFailureText adds libcurl's failure. The status, page title and detail go
 * in brackets, and the reason follows a colon. A hint names the setting to check. The whole
 * sentence is escaped once, at the end, so every part, wherever it came from, passes through
 * ShownEscaped. CurlFailureText is also public for callers that only hold a CURLcode.
 */
#include "AttemptFailure.h"

#include "LocaleText.h"
#include "SafeText.h"

#include <curl/curl.h>

namespace GetLinks {

namespace {

// What happened, before the answer's own words.
std::u16string WhatHappened(const AttemptFailure &Failure)
{
    // Every enumerator returns inside the switch. The trailing return covers a cause value outside
    // the enumeration, for example one cast from an integer.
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
        // Only 400–499 counts as the service refusing the request. Any other status that reaches
        // here, such as 5xx or an unfollowed 3xx, gets the phrase for a faulty answer.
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

// Lets DescribeFailure add a full stop only when the reason lacks one. It accepts the full-width
// stop, exclamation and question marks and the ASCII period, so a reason ending in any of these is
// never given a second stop.
bool EndsASentence(std::u16string_view Text)
{
    return Text.ends_with(u"。") || Text.ends_with(u"！") || Text.ends_with(u"？") || Text.ends_with(u".");
}

} // namespace

// Takes an int so that AttemptFailure.curlCode can be passed as it is. The value 0 (CURLE_OK) and
// every code not listed give empty text, and DescribeFailure then adds nothing after the opening
// phrase.
std::u16string CurlFailureText(int CurlCode)
{
    switch (static_cast<CURLcode>(CurlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"找不到这个主机名";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return u"找不到代理服务器的主机名";
    case CURLE_COULDNT_CONNECT:
        return u"连接被拒绝或无法建立，那里可能没有服务在运行";
    case CURLE_OPERATION_TIMEDOUT:
        return u"等待超时";
    case CURLE_SSL_CONNECT_ERROR:
        return u"TLS 握手失败";
    case CURLE_PEER_FAILED_VERIFICATION:
        return u"服务器的证书未通过验证";
    case CURLE_SSL_CACERT_BADFILE:
        return u"无法读取 CA 证书文件";
    case CURLE_SSL_CERTPROBLEM:
        return u"本机的客户端证书有问题";
    case CURLE_SSL_CIPHER:
        return u"无法使用所要的 TLS 加密算法";
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
        return u"服务器的证书不可信";
    case CURLE_RECV_ERROR:
        return u"接收数据时出错，连接可能被对方断开了";
    case CURLE_SEND_ERROR:
        return u"发送数据时出错，连接可能被对方断开了";
    case CURLE_GOT_NOTHING:
        return u"服务器没有返回任何数据就断开了连接";
    case CURLE_PARTIAL_FILE:
        return u"应答没有收完整";
    case CURLE_TOO_MANY_REDIRECTS:
        return u"重定向次数太多";
    case CURLE_URL_MALFORMAT:
        return u"网址格式不正确";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return u"不支持这个网址的协议";
    case CURLE_WEIRD_SERVER_REPLY:
        return u"服务器的应答无法识别";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return u"HTTP/2 传输出错";
    case CURLE_BAD_CONTENT_ENCODING:
        return u"应答的内容编码无法解开";
    case CURLE_OUT_OF_MEMORY:
        return u"内存不足";
    case CURLE_PROXY:
        return u"代理服务器出错";
    default:
        return {};
    }
}

std::u16string DescribeFailure(const AttemptFailure &Failure)
{
    std::u16string Out = WhatHappened(Failure);
    if (Failure.cause == FailureCause::None)
        return Out;
    // The answer's status and title, then its reason, then what to look at.
    std::u16string Said;
    // Worked case: cause HttpStatus, status 403, no title, a reason and settingsKey "ShareAppKey".
    // Said becomes "HTTP 403", the libcurl text is empty, and detail is skipped for HttpStatus.
    // The result is the refusal phrase, then the bracketed "HTTP 403", then a colon and the reason
    // with a full stop if it had none, then the hint naming ShareAppKey.
    if (Failure.httpStatus != 0)
        Said = FromUtf8("HTTP " + std::to_string(Failure.httpStatus));
    if (!Failure.pageTitle.empty())
        Said += (Said.empty() ? u"" : u"，") + (u"页面标题\u201C" + Failure.pageTitle + u"\u201D");
    // A stop is said by the run as a whole; the status says enough for an answer.
    // libcurl's failure in Chinese first, its own words kept in brackets.
    const std::u16string Curl = CurlFailureText(Failure.curlCode);
    if (!Curl.empty())
        Out += u"：" + Curl;
    if (!Failure.detail.empty() && Failure.cause != FailureCause::HttpStatus &&
        Failure.cause != FailureCause::Stopped)
        Said += (Said.empty() ? u"" : u"，") + FromUtf8(Failure.detail);
    if (!Said.empty())
        Out += u"（" + Said + u"）";
    if (!Failure.reason.empty()) {
        Out += u"：" + Failure.reason;
        if (!EndsASentence(Failure.reason))
            Out += u"。";
    } else {
        // With no reason the sentence simply ends after the phrase and any brackets, so a settings
        // hint always starts a new sentence.
        Out += u"。";
    }
    if (!Failure.settingsKey.empty())
        Out += FromUtf8("请检查设置 " + Failure.settingsKey + "。");
    // Every part may come from the peer; none may act on the terminal.
    return ShownEscaped(Out);
}

} // namespace GetLinks
