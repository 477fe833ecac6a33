#include "request/Answer.h"

#include "request/Html.h"

#include <array>

namespace KurzoShare {
namespace {

constexpr HeaderField NoStore{"Cache-Control", "no-store"};
constexpr HeaderField NoSniff{"X-Content-Type-Options", "nosniff"};
// No referrer leaves for another site; our own form posts keep their real Origin, by which the
// service tells them from another site's where a browser sends no Sec-Fetch-Site (plain HTTP
// on a name other than localhost), as it could not under "no-referrer" ("Origin: null").
constexpr HeaderField NoReferrer{"Referrer-Policy", "same-origin"};

// Inline styles and the site's icon only, nothing else loaded, and never inside another site's frame.
constexpr HeaderField PagePolicy{"Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'"};
// As above, and the QR code from this service.
constexpr HeaderField SharePagePolicy{"Content-Security-Policy",
                                      "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'"};
// Inline styles only; scripts and images from this service only; no frames,
// no plugins, forms only back to here.
constexpr HeaderField WebPagePolicy{"Content-Security-Policy",
                                    "default-src 'none'; style-src 'unsafe-inline'; script-src 'self'; img-src 'self'; "
                                    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'"};
constexpr HeaderField JsonPolicy{"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"};

constexpr std::array<HeaderField, 4> PageAfter{NoStore, NoSniff, NoReferrer, PagePolicy};
constexpr std::array<HeaderField, 2> Stored{NoStore, NoSniff};
constexpr std::array<HeaderField, 2> SharePageBefore{NoReferrer, SharePagePolicy};
constexpr std::array<HeaderField, 2> WebPageBefore{NoReferrer, WebPagePolicy};
constexpr std::array<HeaderField, 1> JsonBefore{JsonPolicy};
constexpr std::array<HeaderField, 1> ImageBefore{PagePolicy};
// Every redirect is asked again, so that a removed link stops at once.
constexpr std::array<HeaderField, 1> RedirectAfter{{{"Cache-Control", "private, max-age=0"}}};

} // namespace

ShieldFields FieldsOf(Shield Kind)
{
    switch (Kind) {
    case Shield::Page: return {{}, PageAfter};
    case Shield::SharePage: return {SharePageBefore, Stored};
    case Shield::WebPage: return {WebPageBefore, Stored};
    case Shield::Json: return {JsonBefore, Stored};
    case Shield::Image: return {ImageBefore, Stored};
    case Shield::Plain: return {{}, Stored};
    case Shield::Redirect: return {{}, RedirectAfter};
    }
    return {{}, PageAfter};
}

Answer MakeAnswer(int Status, std::string Body, Shield Kind)
{
    Answer answer;
    answer.status = Status;
    answer.body = std::move(Body);
    answer.shield = Kind;
    return answer;
}

Answer ErrorAnswer(int Status, std::string_view Reason)
{
    return MakeAnswer(Status, ErrorPage(Status, Reason));
}

Answer TextAnswer(int Status, std::string Body)
{
    Answer answer = MakeAnswer(Status, std::move(Body), Shield::Plain);
    answer.contentType = TextType;
    return answer;
}

} // namespace KurzoShare
