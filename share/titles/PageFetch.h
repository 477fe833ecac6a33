#pragma once
// One page fetched for its title, on the title thread (never a serving
// thread): only http and https, only to public addresses (checked on the
// address each connection is made to, so also after every redirect, which is
// followed by hand and checked again), never to the service's own hosts, no
// proxy, bounded in time, size and redirects, and stopped when asked.

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace KurzoShare::Titles {

struct FetchRules {
    bool allowPrivate = false;         // loopback, private and own hosts too (tests, a company's own network)
    std::vector<std::string> ownHosts; // lower-case host names of this service, never fetched otherwise
    std::chrono::milliseconds timeout{8000}; // for the whole fetch, redirects included
    std::size_t maxBytes = 256 * 1024; // read of a page; the title is near its top
    int maxRedirects = 5;
    // Decides in place of the rule above which addresses may be connected to (a narrower
    // policy, or a test's own servers); none: public ones, or any with allowPrivate.
    std::function<bool(const sockaddr *, socklen_t)> mayConnect;
};

struct FetchedPage {
    std::string body;        // at most maxBytes
    std::string contentType; // as the answer gave it
};
// The page, or why there is none (for the log).
using FetchResult = std::variant<FetchedPage, std::string>;

FetchResult FetchPage(const std::string &Url, const FetchRules &Rules, const std::atomic<bool> &Stop);

} // namespace KurzoShare::Titles
