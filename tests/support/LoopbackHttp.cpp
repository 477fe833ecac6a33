#include "LoopbackHttp.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace KurzoTest {
namespace {

// Bounds for a server on this machine; far above what a healthy one needs,
// so a test under load fails on what it checks, not on the clock.
constexpr long ConnectSeconds = 10;
constexpr long ExchangeSeconds = 30;

size_t KeepHeader(char *Data, size_t Size, size_t Count, void *Out)
{
    auto &reply = *static_cast<HttpReply *>(Out);
    std::string_view line(Data, Size * Count);
    reply.head.append(line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return Size * Count;
}

size_t KeepBody(char *Data, size_t Size, size_t Count, void *Out)
{
    static_cast<std::string *>(Out)->append(Data, Size * Count);
    return Size * Count;
}

struct CurlDeleter {
    void operator()(CURL *Handle) const { curl_easy_cleanup(Handle); }
};
struct ListDeleter {
    void operator()(curl_slist *List) const { curl_slist_free_all(List); }
};

} // namespace

const std::string *HttpReply::find(std::string_view Name) const
{
    for (const auto &[name, value] : headers)
        if (name.size() == Name.size() && strncasecmp(name.data(), Name.data(), Name.size()) == 0)
            return &value;
    return nullptr;
}

std::string HttpReply::header(std::string_view Name) const
{
    const std::string *found = find(Name);
    return found ? *found : std::string();
}

HttpReply HttpExchange(int Port, std::string_view Target, const HttpCall &Call)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpReply reply;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        reply.failure = "no libcurl handle";
        return reply;
    }
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto &line : Call.headers)
        list.reset(curl_slist_append(list.release(), line.c_str()));
    if (Call.chunked)
        list.reset(curl_slist_append(list.release(), "Transfer-Encoding: chunked"));

    const std::string host = Call.host.empty() ? "127.0.0.1" : Call.host;
    const std::string url = "http://" + host + ":" + std::to_string(Port) + std::string(Target);
    CURL *handle = curl.get();
    // The name is only ever this loopback address: nothing is looked up.
    std::unique_ptr<curl_slist, ListDeleter> resolve;
    if (!Call.host.empty()) {
        resolve.reset(curl_slist_append(nullptr, (host + ":" + std::to_string(Port) + ":127.0.0.1").c_str()));
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, ExchangeSeconds);
    if (Call.method == "HEAD")
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else if (Call.method != "GET")
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, Call.method.c_str());
    if (Call.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, Call.body->c_str());
        if (!Call.chunked)
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Call.body->size()));
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
        HttpReply failed;
        failed.failure = curl_easy_strerror(code);
        return failed;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    char *location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (location)
        reply.location = location;
    return reply;
}

std::string FormEncoded(std::string_view Text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : Text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

} // namespace KurzoTest
