/*
 * Fetches one page, one request per hop: FetchPage vets each URL with UrlRefusal, then runs a
 * fresh easy handle with redirects off whose callbacks share one Transfer. OpenSocket vets each
 * address connected to, Write bounds the body and Progress aborts on Stop. A 3xx answer loops with
 * the next URL, all under one deadline; only a 200 answer whose type mentions html becomes a page,
 * and anything else becomes a reason string.
 */
#include "titles/PageFetch.h"

#include "titles/PublicAddress.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace KurzoShare::Titles {
namespace {

struct EasyDeleter {
    void operator()(CURL *Easy) const { curl_easy_cleanup(Easy); }
};
struct UrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
struct ListDeleter {
    void operator()(curl_slist *List) const { curl_slist_free_all(List); }
};
struct CurlText {
    char *text = nullptr;
    ~CurlText() { curl_free(text); }
};

struct Transfer {
    const FetchRules *rules = nullptr;
    const std::atomic<bool> *stop = nullptr;
    std::string body;
    bool refusedAddress = false;
    bool full = false;
};

// Curl calls this instead of socket() for each connection, so the check sees the resolved address
// really used rather than a host name. mayConnect, when set, replaces both other rules.
// CURL_SOCKET_BAD fails the transfer; the flag lets FetchPage name the cause.
curl_socket_t OpenSocket(void *Self, curlsocktype, curl_sockaddr *Address)
{
    auto *transfer = static_cast<Transfer *>(Self);
    const FetchRules &rules = *transfer->rules;
    const bool may = rules.mayConnect ? rules.mayConnect(&Address->addr, Address->addrlen)
                                      : rules.allowPrivate || IsPublicAddress(&Address->addr, Address->addrlen);
    if (!may) {
        transfer->refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
}

// Keeps at most the room left under maxBytes. A chunk that fills or overruns the room returns 0,
// so curl stops with CURLE_WRITE_ERROR, which FetchPage accepts since full is set. Example:
// maxBytes 10 with 8 kept, a 5-byte chunk keeps 2 and stops.
std::size_t Write(char *Data, std::size_t, std::size_t Bytes, void *Self)
{
    auto *transfer = static_cast<Transfer *>(Self);
    const std::size_t room = transfer->rules->maxBytes - transfer->body.size();
    transfer->body.append(Data, std::min(room, Bytes));
    if (Bytes < room)
        return Bytes;
    transfer->full = true;
    return 0; // enough: the rest is not read
}

// A nonzero return aborts the transfer, so Stop ends a fetch mid-download with curl's abort
// message as the reason.
int Progress(void *Self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer *>(Self)->stop->load(std::memory_order_relaxed) ? 1 : 0;
}

// Why Url may not be fetched, or "" when it may.
std::string UrlRefusal(const std::string &Url, const FetchRules &Rules)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, Url.c_str(), 0) != CURLUE_OK)
        return "not a URL";
    CurlText scheme, host;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK)
        return "not a URL";
    const std::string_view s = scheme.text;
    if (s != "http" && s != "https")
        return "not http or https";
    // Lower-cased to match the lower-case names in ownHosts; allowPrivate lifts this check as
    // well.
    std::string name = host.text;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    if (!Rules.allowPrivate && std::find(Rules.ownHosts.begin(), Rules.ownHosts.end(), name) != Rules.ownHosts.end())
        return "one of this service's own hosts";
    return {};
}

} // namespace

FetchResult FetchPage(const std::string &Url, const FetchRules &Rules, const std::atomic<bool> &Stop)
{
    const auto deadline = std::chrono::steady_clock::now() + Rules.timeout;
    std::string at = Url;
    // With maxRedirects 5, at most 6 requests go out; a 3xx answer to the sixth leaves the loop as
    // too many redirects.
    for (int hop = 0; hop <= Rules.maxRedirects; ++hop) {
        if (auto refused = UrlRefusal(at, Rules); !refused.empty())
            return refused;
        // Taken from the one deadline on every hop, so all redirects share the whole timeout
        // instead of each getting it anew.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::string("timed out");
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml"));
        if (!easy || !headers)
            return std::string("out of memory");
        // Made fresh per hop, so no partial body or flag carries into the next request.
        Transfer transfer{&Rules, &Stop, {}, false, false};
        CURL *e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, at.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by this loop instead, so each target passes UrlRefusal and
        // OpenSocket again.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // a proxy would be the address checked, not the page's
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(3000L, static_cast<long>(left.count())));
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        // An empty string offers every encoding curl can decode; Write receives decoded bytes, so
        // maxBytes bounds the decoded page.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_USERAGENT, "kurzo-share (page title)");
        const CURLcode done = curl_easy_perform(e);
        // Checked first, since a refused socket otherwise shows only as a connection error.
        if (transfer.refusedAddress)
            return std::string("its address is not public");
        // A write error with full set is the size bound, not a failure: the truncated body is
        // kept.
        if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && transfer.full))
            return std::string(curl_easy_strerror(done));
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char *next = nullptr;
            if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
                return "a redirect (" + std::to_string(status) + ") without a Location";
            at = next;
            continue;
        }
        if (status != 200)
            return "answered " + std::to_string(status);
        char *type = nullptr;
        curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type);
        const std::string contentType = type ? type : "";
        // Any type containing html passes, e.g. text/html; charset=utf-8; a missing type counts as
        // empty and is refused.
        if (contentType.find("html") == std::string::npos)
            return "not a page (" + contentType + ")";
        return FetchedPage{std::move(transfer.body), contentType};
    }
    return std::string("too many redirects");
}

} // namespace KurzoShare::Titles
