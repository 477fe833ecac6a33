// PageFetcher: one libcurl easy handle on one multi handle, kept for a run
// or a batch. The multi handle owns the connection cache, so the easy handle
// is attached for each transfer and detached after it without losing the
// connection; the multi handle's poll is what a stop request wakes.

#include "GetLinks.h"

#include "CurlLibrary.h"
#include "LocaleText.h"
#include "RetryPause.h"

#include <algorithm>
#include <cstring>

namespace GetLinks {

namespace {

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
    const std::size_t Room = B->limit - B->bytes.size();
    if (N > Room) {
        // libcurl's own size limit does not stop a chunked body, so the bound is kept here.
        B->bytes.append(Data, Room);
        B->reachedLimit = true;
        return 0;
    }
    B->bytes.append(Data, N);
    return N;
}

FailureCause CauseOf(CURLcode Code)
{
    switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_URL_MALFORMAT:
        return FailureCause::CouldNotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureCause::TimedOut;
    default:
        return FailureCause::TransferFailed;
    }
}

// libcurl calls this while a transfer runs, also when no byte moves: a stop
// request then ends even a request in flight without waiting for the poll.
int CheckStop(void *User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *Stop = *static_cast<std::stop_token *const *>(User);
    return Stop && Stop->stop_requested() ? 1 : 0;
}

// The method, headers and body of an API request; no redirect is followed,
// so that its Authorization header goes nowhere else.
bool SetRequest(const CurlLibrary &Api, CURL *Easy, const HttpRequestParts &Request, curl_slist *&List)
{
    for (const std::string &Line : Request.headers) {
        curl_slist *Longer = Api.slist_append(List, Line.c_str());
        if (!Longer)
            return false;
        List = Longer;
    }
    bool Ok = Api.easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              Api.easy_setopt(Easy, CURLOPT_HTTPHEADER, List) == CURLE_OK;
    if (Request.method == "POST")
        return Ok &&
               Api.easy_setopt(Easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(Request.body.size())) == CURLE_OK &&
               Api.easy_setopt(Easy, CURLOPT_POSTFIELDS, Request.body.c_str()) == CURLE_OK;
    return Ok && Api.easy_setopt(Easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
}

} // namespace

struct PageFetcher::Handles {
    const CurlLibrary *api = nullptr;
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    Body sink;
    char error[CURL_ERROR_SIZE] = {};
    std::stop_token *stop = nullptr; // the transfer's, while one runs

    ~Handles()
    {
        if (easy)
            api->easy_cleanup(easy);
        if (multi)
            api->multi_cleanup(multi);
    }
};

PageFetcher::PageFetcher(const FetchLimits &Limits) : limits(Limits), pause(std::make_shared<RetryPause>())
{
    const CurlLibrary *Api = Curl();
    if (!Api)
        return;
    auto H = std::make_unique<Handles>();
    H->api = Api;
    H->multi = Api->multi_init();
    H->easy = Api->easy_init();
    if (!H->multi || !H->easy)
        return;
    CURL *Easy = H->easy;
    const long StallSeconds =
        std::max<long>(1, static_cast<long>((Limits.stallTimeout.count() + 999) / 1000));
    bool Ok = true;
    auto Set = [&Ok](CURLcode Rc) { Ok = Ok && Rc == CURLE_OK; };
    Set(Api->easy_setopt(Easy, CURLOPT_USERAGENT, AgentName));
    Set(Api->easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    Set(Api->easy_setopt(Easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    Set(Api->easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L));
    Set(Api->easy_setopt(Easy, CURLOPT_MAXREDIRS, Limits.maxRedirects));
    Set(Api->easy_setopt(Easy, CURLOPT_BUFFERSIZE, static_cast<long>(ReadChunkBytes)));
    Set(Api->easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L));
    Set(Api->easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(Limits.connectTimeout.count())));
    Set(Api->easy_setopt(Easy, CURLOPT_TIMEOUT_MS, static_cast<long>(Limits.totalTimeout.count())));
    Set(Api->easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Set(Api->easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, StallSeconds));
    Set(Api->easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &CollectBody));
    Set(Api->easy_setopt(Easy, CURLOPT_WRITEDATA, &H->sink));
    Set(Api->easy_setopt(Easy, CURLOPT_ERRORBUFFER, H->error));
    // An empty file name turns the cookie engine on without reading or writing a file.
    Set(Api->easy_setopt(Easy, CURLOPT_COOKIEFILE, ""));
    Set(Api->easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &CheckStop));
    Set(Api->easy_setopt(Easy, CURLOPT_XFERINFODATA, &H->stop));
    Set(Api->easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L));
    if (Ok)
        handles = std::move(H);
}

PageFetcher::~PageFetcher() = default;

void PageFetcher::shareRetryPause(std::shared_ptr<RetryPause> Pause)
{
    if (Pause)
        pause = std::move(Pause);
}

bool PageFetcher::waitOutPause(AttemptFailure &Failure, std::stop_token Stop, Deadline Until)
{
    const auto Tick = [this] {
        if (tick)
            tick();
    };
    switch (pause->wait(Stop, Until, Tick)) {
    case RetryPause::Passed::Open:
        return true;
    case RetryPause::Passed::Stopped:
        Failure.cause = FailureCause::Stopped;
        Failure.detail = "stopped";
        return false;
    case RetryPause::Passed::TooLate:
        break;
    }
    // Nothing sent: the service asked for a wait that the run has no time for.
    const auto Left = pause->heldUntil() - std::chrono::steady_clock::now();
    Failure.cause = FailureCause::Stopped;
    Failure.detail = "the run's time is up";
    Failure.retryAfterSeconds =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(Left).count());
    return false;
}

void PageFetcher::forgetCookies()
{
    if (handles)
        handles->api->easy_setopt(handles->easy, CURLOPT_COOKIELIST, "ALL");
}

FetchedPage PageFetcher::fetch(const std::string &Url, std::stop_token Stop, Deadline Until)
{
    return transfer(Url, nullptr, Stop, Until);
}

FetchedPage PageFetcher::send(const std::string &Url, const HttpRequestParts &Request,
                              std::stop_token Stop, Deadline Until)
{
    return transfer(Url, &Request, Stop, Until);
}

FetchedPage PageFetcher::transfer(const std::string &Url, const HttpRequestParts *Request,
                                  std::stop_token Stop, Deadline Until)
{
    FetchedPage Result;
    AttemptFailure &Failure = Result.failure;
    if (!handles) {
        Failure.cause = FailureCause::CouldNotConnect;
        Failure.detail = "无法载入 libcurl";
        return Result;
    }
    if (!waitOutPause(Failure, Stop, Until))
        return Result;
    const CurlLibrary &Api = *handles->api;
    CURL *Easy = handles->easy;
    handles->sink = Body{};
    handles->sink.limit = limits.maxBodyBytes;
    handles->error[0] = '\0';
    handles->stop = &Stop;
    struct ForgetStop {
        Handles &handles;
        ~ForgetStop() { handles.stop = nullptr; }
    } Forget{*handles};

    // The header list lives until the transfer is detached; every option set
    // for an API request is put back on the way out for the next page fetch.
    struct Headers {
        const CurlLibrary &api;
        curl_slist *list = nullptr;
        ~Headers() { api.slist_free_all(list); }
    } List{Api};
    struct Restore {
        const CurlLibrary &api;
        CURL *easy;
        bool apiRequest;
        ~Restore()
        {
            if (!apiRequest)
                return;
            api.easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
            api.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            api.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        }
    } PutBack{Api, Easy, Request != nullptr};
    bool Ok = Api.easy_setopt(Easy, CURLOPT_URL, Url.c_str()) == CURLE_OK;
    if (Request)
        Ok = Ok && SetRequest(Api, Easy, *Request, List.list);
    if (!Ok || Api.multi_add_handle(handles->multi, Easy) != CURLM_OK) {
        Failure.cause = FailureCause::CouldNotConnect;
        Failure.detail = "这个地址无法使用";
        return Result;
    }
    // Detached on every way out; the connection stays in the multi handle's cache.
    struct Detach {
        const CurlLibrary &api;
        CURLM *multi;
        CURL *easy;
        ~Detach() { api.multi_remove_handle(multi, easy); }
    } Attached{Api, handles->multi, Easy};
    if (wait(Result, Stop, Until))
        finish(Result, Request == nullptr);
    return Result;
}

bool PageFetcher::wait(FetchedPage &Result, std::stop_token Stop, Deadline Until)
{
    AttemptFailure &Failure = Result.failure;
    const CurlLibrary &Api = *handles->api;
    CURLM *Multi = handles->multi;
    // Wakes the poll below as soon as a stop is asked for.
    std::stop_callback Wake(Stop, [&Api, Multi] { Api.multi_wakeup(Multi); });
    const auto Stopped = [&] {
        return Stop.stop_requested() || std::chrono::steady_clock::now() >= Until;
    };
    const auto StopFailure = [&] {
        Failure.cause = FailureCause::Stopped;
        Failure.detail = Stop.stop_requested() ? "stopped" : "the run's time is up";
        return false;
    };
    auto LastTick = std::chrono::steady_clock::now();
    int Running = 1;
    while (Running > 0) {
        if (Stopped())
            return StopFailure();
        if (Api.multi_perform(Multi, &Running) != CURLM_OK) {
            Failure.cause = FailureCause::TransferFailed;
            return false;
        }
        if (Running == 0)
            break;
        long WaitMs = 1000;
        if (Until != Deadline::max()) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Until - std::chrono::steady_clock::now());
            WaitMs = std::clamp<long>(static_cast<long>(Left.count()) + 1, 0, 1000);
        }
        if (Api.multi_poll(Multi, nullptr, 0, static_cast<int>(WaitMs), nullptr) != CURLM_OK) {
            Failure.cause = FailureCause::TransferFailed;
            return false;
        }
        if (const auto Now = std::chrono::steady_clock::now(); tick && Now - LastTick >= std::chrono::seconds(1)) {
            LastTick = Now;
            tick();
        }
    }
    if (Stop.stop_requested())
        return StopFailure();
    return true;
}

void PageFetcher::finish(FetchedPage &Result, bool Decode)
{
    AttemptFailure &Failure = Result.failure;
    const CurlLibrary &Api = *handles->api;
    CURL *Easy = handles->easy;
    Body &Sink = handles->sink;
    CURLcode Code = CURLE_FAILED_INIT;
    int Left = 0;
    while (CURLMsg *Msg = Api.multi_info_read(handles->multi, &Left)) {
        if (Msg->msg == CURLMSG_DONE)
            Code = Msg->data.result;
    }
    long Status = 0;
    Api.easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status);
    long Opened = 0;
    if (Api.easy_getinfo(Easy, CURLINFO_NUM_CONNECTS, &Opened) == CURLE_OK)
        connections += Opened;
    Failure.httpStatus = Status;
    curl_off_t RetryAfter = -1;
    if (Api.easy_getinfo(Easy, CURLINFO_RETRY_AFTER, &RetryAfter) != CURLE_OK || RetryAfter <= 0)
        RetryAfter = -1;
    pause->noteAnswer(Status, RetryAfter);
    if ((Status == 429 || Status == 503) && RetryAfter > 0)
        Failure.retryAfterSeconds = RetryAfter;

    // An error once the body is arriving keeps what came, like a failed read.
    if (Code == CURLE_OK || Sink.started) {
        if (Decode)
            Result.text = DecodeLocaleBytes(Sink.bytes);
        else
            Result.bytes = std::move(Sink.bytes);
    }
    if (Code != CURLE_OK && !(Sink.reachedLimit && Code == CURLE_WRITE_ERROR)) {
        Failure.cause = CauseOf(Code);
        Failure.curlCode = static_cast<int>(Code);
        const char *Why = handles->error[0] ? handles->error : Api.easy_strerror(Code);
        Failure.detail.assign(Why, strnlen(Why, 200));
    } else if (Sink.reachedLimit) {
        Failure.cause = FailureCause::TransferFailed;
        Failure.detail = "应答大于 " + std::to_string(limits.maxBodyBytes) + " 字节，只读了开头";
    } else if (Status < 200 || Status > 299) {
        Failure.cause = FailureCause::HttpStatus;
    }
    if (Failure.cause != FailureCause::None && Decode) {
        Failure.pageTitle = PageTitle(Result.text);
        Failure.reason = PageReason(Result.text);
    }
}

} // namespace GetLinks
