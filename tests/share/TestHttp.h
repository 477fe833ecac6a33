#pragma once
// One HTTP request to a loopback service the test started, through libcurl:
// the status, the headers byte for byte, and the body. No redirects are
// followed and no proxy is used.

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KurzoShareTest {

struct HttpAnswer {
    long status = 0;  // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool has(std::string_view Name) const { return find(Name) != nullptr; }
    std::string header(std::string_view Name) const
    {
        const auto *found = find(Name);
        return found ? *found : std::string();
    }

private:
    const std::string *find(std::string_view Name) const
    {
        for (const auto &[name, value] : headers)
            if (name.size() == Name.size() && strncasecmp(name.data(), Name.data(), Name.size()) == 0)
                return &value;
        return nullptr;
    }
};

inline size_t KeepHeader(char *Data, size_t Size, size_t Count, void *Out)
{
    std::string_view line(Data, Size * Count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        static_cast<HttpAnswer *>(Out)->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return Size * Count;
}

inline size_t KeepBody(char *Data, size_t Size, size_t Count, void *Out)
{
    static_cast<std::string *>(Out)->append(Data, Size * Count);
    return Size * Count;
}

inline HttpAnswer HttpRequest(int Port, const std::string &Target, bool Head = false,
                              const std::vector<std::string> &Headers = {})
{
    HttpAnswer answer;
    std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(Port) + Target;
    curl_slist *list = nullptr;
    for (const auto &line : Headers)
        list = curl_slist_append(list, line.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> owned(list, curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, Head ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return HttpAnswer{};
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace KurzoShareTest
