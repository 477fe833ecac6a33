#include "AttemptFailure.h"

#include "LocaleText.h"

namespace GetLinks {

std::u16string DescribeFailure(const AttemptFailure &Failure)
{
    std::string Text;
    switch (Failure.cause) {
    case FailureCause::None:
        return u"no failure";
    case FailureCause::CouldNotConnect:
        Text = "could not connect";
        break;
    case FailureCause::TimedOut:
        Text = "timed out";
        break;
    case FailureCause::Stopped:
        Text = "stopped";
        break;
    case FailureCause::HttpStatus:
        Text = "the service answered with HTTP status " + std::to_string(Failure.httpStatus);
        break;
    case FailureCause::NoShortLink:
        Text = "the answer carried no short link";
        break;
    case FailureCause::RefusedShortLink:
        Text = "the answer's short link was refused";
        break;
    case FailureCause::TransferFailed:
        Text = "the answer could not be read";
        break;
    }
    if (!Failure.detail.empty() && Failure.cause != FailureCause::NoShortLink &&
        Failure.detail != Text)
        Text += " (" + Failure.detail + ")";
    std::u16string Out = FromUtf8(Text);
    if (!Failure.pageTitle.empty())
        Out += u", page titled \u201C" + Failure.pageTitle + u"\u201D";
    return Out;
}

} // namespace GetLinks
