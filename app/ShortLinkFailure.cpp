#include "ShortLinkFailure.h"

QString ShortLinkFailureText(const GetLinks::ShortLinkResult &Result)
{
    using GetLinks::ShortLinkOutcome;
    if (Result.outcome != ShortLinkOutcome::AllAttemptsFailed)
        return {};
    return QStringLiteral("未能取得短网址：%1 次请求的应答中都没有短网址。").arg(Result.attempts);
}
