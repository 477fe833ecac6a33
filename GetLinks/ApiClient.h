#pragma once
// The client of kurzo-share's JSON API: make a link (POST {ApiUrl}links,
// with the token and an optional alias) and read one back
// (GET {ApiUrl}links/CODE). Failures come back as values.

#include "AttemptFailure.h"
#include "GetLinks.h"
#include "ServiceSettings.h"

#include <stop_token>
#include <string>

namespace GetLinks {

struct ApiLink {
    std::u16string code;
    std::u16string shortUrl;
    std::u16string longUrl;
    std::u16string createdAt; // as the service wrote it (ISO 8601)
    long long visits = -1;    // -1 when the answer had none (a new link)
    bool created = false;     // POST: made now rather than found stored
};

struct ApiAnswer {
    ApiLink link;
    AttemptFailure failure; // cause None: link is set
};

// One POST; Token as read by ReadApiToken.
ApiAnswer CreateApiLink(PageFetcher &Fetcher, const ServiceSettings &Settings, const std::string &Token,
                        std::u16string_view LongLink, std::u16string_view Alias,
                        std::stop_token Stop = {}, Deadline Until = Deadline::max());

// One GET; needs no token.
ApiAnswer ReadApiLink(const ServiceSettings &Settings, std::u16string_view Code,
                      std::stop_token Stop = {}, const FetchLimits &Limits = {});

} // namespace GetLinks
