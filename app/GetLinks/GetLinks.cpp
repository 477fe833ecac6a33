/*
 * Turns text into query-string form, fetches an http or https address through libcurl's multi
 * interface, and cuts the short link out of the fetched page. FetchPageText builds the multi and
 * easy handles and has SetOptions send the body into a size-bounded Body through CollectBody.
 * Transfer then drives the transfer until it ends or a stop is asked for, and the collected bytes
 * are decoded with the locale's character set. ExtractShortUrl chains that fetch with CutShortUrl,
 * which works on the text alone. Each libcurl handle is owned by a unique_ptr, so an early return
 * releases whatever was made so far.
 */
#include "GetLinks.h"

#include "CurlLibrary.h"
#include "LocaleText.h"

#include <algorithm>
#include <memory>
#include <string>

namespace GetLinks {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Writes one byte as "%" and two upper-case hex digits, high nibble first, so 0xE9 gives "%E9".
void AppendPercentByte(QString &Out, unsigned char Byte)
{
    Out += QLatin1Char('%');
    Out += QLatin1Char(HexDigits[Byte >> 4]);
    Out += QLatin1Char(HexDigits[Byte & 0x0F]);
}

// Only ASCII letters, digits, "-", "." and "_" pass through unencoded; every other unit takes one
// of the other branches in UrlEncodeText.
bool IsUnreserved(char16_t C)
{
    return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') ||
           C == u'-' || C == u'.' || C == u'_';
}

// UTF-8 bytes of one code point.
void AppendPercentUtf8(QString &Out, char32_t Cp)
{
    // Picks the UTF-8 length from the code point's range: 1 byte below 0x80, 2 below 0x800, 3
    // below 0x10000, else 4. For U+00E9 the second branch gives 0xC0|0x03 and 0x80|0x29, written
    // "%C3%A9".
    if (Cp < 0x80) {
        AppendPercentByte(Out, static_cast<unsigned char>(Cp));
    } else if (Cp < 0x800) {
        AppendPercentByte(Out, static_cast<unsigned char>(0xC0 | (Cp >> 6)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    } else if (Cp < 0x10000) {
        AppendPercentByte(Out, static_cast<unsigned char>(0xE0 | (Cp >> 12)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 6) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    } else {
        AppendPercentByte(Out, static_cast<unsigned char>(0xF0 | (Cp >> 18)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 12) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | ((Cp >> 6) & 0x3F)));
        AppendPercentByte(Out, static_cast<unsigned char>(0x80 | (Cp & 0x3F)));
    }
}

// --- libcurl handles -------------------------------------------------------

struct EasyDeleter {
    void operator()(CURL *H) const { Curl()->easy_cleanup(H); }
};
struct MultiDeleter {
    void operator()(CURLM *H) const { Curl()->multi_cleanup(H); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps an easy handle attached to a multi handle; detaches it first on the way out.
struct Attachment {
    CURLM *multi;
    CURL *easy;
};
// Removes the easy handle from the multi handle before either is cleaned up; FetchPageText
// declares this object after both, so it is destroyed first.
struct AttachmentDeleter {
    void operator()(Attachment *A) const
    {
        Curl()->multi_remove_handle(A->multi, A->easy);
        delete A;
    }
};
using AttachedHandle = std::unique_ptr<Attachment, AttachmentDeleter>;

// Shared by FetchPageText and CollectBody through CURLOPT_WRITEDATA; Transfer reads started to
// decide whether a failed transfer still counts.
struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool reachedLimit = false;
    bool started = false; // the final answer's body began to arrive
};

size_t CollectBody(char *Data, size_t Size, size_t Count, void *User)
{
    auto *B = static_cast<Body *>(User);
    B->started = true;
    const std::size_t N = Size * Count;
    // bytes.size() never exceeds limit, because the branch below appends only the remaining room,
    // so this subtraction does not wrap.
    const std::size_t Room = B->limit - B->bytes.size();
    // Returning fewer bytes than were offered makes libcurl abort with a write error. The bytes up
    // to the bound are kept and started stays set, so Transfer still reports success. With limit
    // 10, 6 bytes held and 8 offered, 4 are appended and 0 is returned.
    if (N > Room) {
        // libcurl's own size limit does not stop a chunked body, so the bound is kept here.
        B->bytes.append(Data, Room);
        B->reachedLimit = true;
        return 0;
    }
    B->bytes.append(Data, N);
    return N;
}

bool SetOptions(const CurlLibrary &Api, CURL *Easy, const std::string &Url, Body &Sink,
                const FetchLimits &Limits)
{
    // Converts the stall time-out to whole seconds for CURLOPT_LOW_SPEED_TIME, rounding up and
    // never going below 1: 20000 ms gives 20, 1500 ms gives 2, 0 gives 1.
    const long StallSeconds =
        std::max<long>(1, static_cast<long>((Limits.stallTimeout.count() + 999) / 1000));
    bool Ok = true;
    // Each option is still attempted after a failure; Ok only records whether all of them returned
    // CURLE_OK.
    auto Set = [&Ok](CURLcode Rc) { Ok = Ok && Rc == CURLE_OK; };
    Set(Api.easy_setopt(Easy, CURLOPT_URL, Url.c_str()));
    Set(Api.easy_setopt(Easy, CURLOPT_USERAGENT, AgentName));
    // Both the first request and every redirect are held to http and https.
    Set(Api.easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    Set(Api.easy_setopt(Easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    Set(Api.easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L));
    Set(Api.easy_setopt(Easy, CURLOPT_MAXREDIRS, Limits.maxRedirects));
    Set(Api.easy_setopt(Easy, CURLOPT_BUFFERSIZE, static_cast<long>(ReadChunkBytes)));
    // NOSIGNAL stops libcurl from using signals for its time-outs, as multi-threaded use requires.
    Set(Api.easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L));
    Set(Api.easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(Limits.connectTimeout.count())));
    Set(Api.easy_setopt(Easy, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.totalTimeout.count())));
    // A rate under 1 byte per second lasting StallSeconds ends the transfer; this is the stall
    // bound.
    Set(Api.easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Set(Api.easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, StallSeconds));
    Set(Api.easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &CollectBody));
    Set(Api.easy_setopt(Easy, CURLOPT_WRITEDATA, &Sink));
    return Ok;
}

// Runs the transfer to its end; false when it was cancelled or broke down
// before the answer's body began (refused, redirect refused, time-out...).
// An error once the body is arriving keeps what came, like a failed read.
bool Transfer(const CurlLibrary &Api, CURLM *Multi, const Body &Sink, std::stop_token Stop)
{
    // Wakes the poll below as soon as a stop is asked for.
    std::stop_callback Wake(Stop, [&Api, Multi] { Api.multi_wakeup(Multi); });
    // Starts at 1 so the loop always runs multi_perform at least once.
    int Running = 1;
    while (Running > 0) {
        if (Stop.stop_requested())
            return false;
        if (Api.multi_perform(Multi, &Running) != CURLM_OK)
            return false;
        if (Running == 0)
            break;
        // The poll waits at most 1000 ms, and multi_wakeup from the stop callback cuts it short,
        // so a stop is seen within about a second.
        if (Api.multi_poll(Multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
            return false;
    }
    // A stop asked for after the last perform still discards the result.
    if (Stop.stop_requested())
        return false;
    // Stays CURLE_FAILED_INIT if no done message is read, which then counts as failure unless body
    // bytes arrived.
    CURLcode Result = CURLE_FAILED_INIT;
    int Left = 0;
    while (CURLMsg *Msg = Api.multi_info_read(Multi, &Left)) {
        if (Msg->msg == CURLMSG_DONE)
            Result = Msg->data.result;
    }
    // A transfer cut off by CollectBody at the body bound ends with a write error, but started is
    // set, so its partial body is kept.
    return Result == CURLE_OK || Sink.started;
}

} // namespace

void UrlEncodeText(const QString &Text, QString &Encoded)
{
    Encoded.clear();
    // Only a size hint; a surrogate pair can expand to 12 characters.
    Encoded.reserve(Text.size() * 3);
    const qsizetype N = Text.size();
    for (qsizetype I = 0; I < N; ++I) {
        const char16_t C = Text.at(I).unicode();
        if (IsUnreserved(C)) {
            Encoded += QChar(C);
        } else if (C == u' ') {
            Encoded += QLatin1Char('+');
        } else if (C < 0x80) {
            AppendPercentByte(Encoded, static_cast<unsigned char>(C));
        } else if (QChar::isHighSurrogate(C) && I + 1 < N && Text.at(I + 1).isLowSurrogate()) {
            AppendPercentUtf8(Encoded, QChar::surrogateToUcs4(C, Text.at(I + 1).unicode()));
            ++I;
        } else if (QChar::isSurrogate(C)) {
            AppendPercentUtf8(Encoded, 0xFFFD);
        } else {
            AppendPercentUtf8(Encoded, C);
        }
    }
}

void FetchPageText(const QString &Url, QString &Page, std::stop_token Stop,
                   const FetchLimits &Limits)
{
    Page.clear();
    // An empty address never touches libcurl, and a null from Curl() likewise leaves Page empty.
    const CurlLibrary *Api = Url.isEmpty() ? nullptr : Curl();
    if (!Api)
        return;
    const std::string Address = Url.toStdString();

    // Declared outside the handle scope so its bytes outlive the handles and are decoded after
    // they are released.
    Body Sink;
    Sink.limit = Limits.maxBodyBytes;
    {
        MultiHandle Multi(Api->multi_init());
        if (!Multi)
            return;
        EasyHandle Easy(Api->easy_init());
        // On any failure before the transfer, the owners release the handles made so far and Page
        // stays empty.
        if (!Easy || !SetOptions(*Api, Easy.get(), Address, Sink, Limits))
            return;
        if (Api->multi_add_handle(Multi.get(), Easy.get()) != CURLM_OK)
            return;
        // Created only after multi_add_handle succeeded, so its deleter only ever removes a handle
        // that is attached.
        AttachedHandle Attached(new Attachment{Multi.get(), Easy.get()});
        if (!Transfer(*Api, Multi.get(), Sink, Stop))
            return;
        // Handles go in reverse order here: detach, easy, multi.
    }
    Page = DecodeLocaleBytes(Sink.bytes);
}

void CutShortUrl(QStringView Page, QString &Candidate)
{
    static constexpr QStringView Marker = u"<input type=\"hidden\" name=\"shorturl\"";
    static constexpr QStringView Opener = u"value=\"";
    static constexpr QStringView Closer = u"\"/>";

    Candidate.clear();
    // Only the text from the hidden shorturl field onward is searched; the first 'value="' and the
    // first '"/>' after the marker bound the cut.
    const qsizetype M = Page.indexOf(Marker);
    if (M < 0)
        return;
    const QStringView R = Page.mid(M);
    // 1-based positions, 0 when absent, as the cut below counts them.
    const qsizetype V = R.indexOf(Opener) + 1;
    const qsizetype E = R.indexOf(Closer) + 1;
    qsizetype Start = V < 1 ? 1 : V;
    qsizetype Count = E - V;
    if (Count <= 0)
        return;
    // Keeps the cut inside R.
    Count = std::min(Count, R.size() - (Start - 1));
    Candidate = R.mid(Start - 1, Count).toString();
    // Removes every "value=" in the cut, then only the first double quote and the first space.
    Candidate.remove(QStringLiteral("value="));
    if (const qsizetype Q = Candidate.indexOf(QLatin1Char('"')); Q >= 0)
        Candidate.remove(Q, 1);
    if (const qsizetype S = Candidate.indexOf(QLatin1Char(' ')); S >= 0)
        Candidate.remove(S, 1);
}

void ExtractShortUrl(const QString &Url, QString &Candidate, std::stop_token Stop,
                     const FetchLimits &Limits)
{
    // A failed or empty fetch gives empty Page; CutShortUrl then finds no marker and leaves
    // Candidate empty.
    QString Page;
    FetchPageText(Url, Page, Stop, Limits);
    CutShortUrl(Page, Candidate);
}

} // namespace GetLinks
