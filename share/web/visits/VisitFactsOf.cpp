/*
 * Reduces a redirect to the facts the statistics keep: the user-agent's class, the referrer's host
 * through libcurl's URL parser, and the country of the client's network with its host part cut
 * off. Classes and hosts are cached by a hash of their text, first in a few shared shards under
 * locks (each shard emptied whole when it fills) and then in a small per-thread table whose slots
 * belong to one instance at a time. IfKnown reads only the caches and reports a miss, while
 * operator() classes the user-agent on a miss.
 */
#include "web/visits/VisitFactsOf.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>

namespace KurzoShare::Web {
namespace {

// Hands libcurl's handle and the strings it returns back to libcurl on every return path.
struct UrlDeleter {
    void operator()(CURLU *Url) const { curl_url_cleanup(Url); }
};
struct CurlText {
    char *text = nullptr;
    ~CurlText() { curl_free(text); }
};

// What a kept value may hold: the statistics are shown on pages and sent as JSON.
bool PlainHost(std::string_view Host)
{
    // 253 characters is the longest DNS name in text form. Colons and brackets let an IPv6 literal
    // through as a host.
    if (Host.empty() || Host.size() > 253)
        return false;
    for (const char c : Host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
            return false;
    return true;
}

} // namespace

std::optional<std::string> NetworkOf(std::string_view Address)
{
    // A bracketed IPv6 literal such as "[2001:db8::1]" is unwrapped first.
    if (Address.size() >= 2 && Address.front() == '[' && Address.back() == ']')
        Address = Address.substr(1, Address.size() - 2);
    // Text of INET6_ADDRSTRLEN characters or more cannot be an address, so it is refused before it
    // is copied.
    if (Address.empty() || Address.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string text(Address);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        reinterpret_cast<unsigned char *>(&v4.s_addr)[3] = 0;
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return std::string(out);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is cut and written as plain IPv4, so it finds
    // the same network as a client that came over IPv4.
    if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        reinterpret_cast<unsigned char *>(&v4.s_addr)[3] = 0;
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return std::string(out);
    }
    // Zeroing bytes 6 to 15 keeps the first 48 bits: 2001:db8:1234:5678::1 becomes
    // 2001:db8:1234::.
    std::memset(v6.s6_addr + 6, 0, 10);
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out);
}

std::string ReferrerHost(std::string_view Referer)
{
    // A Referer longer than 8192 bytes is not parsed at all.
    if (Referer.empty() || Referer.size() > 8192)
        return {};
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return {};
    const std::string text(Referer);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return {};
    CurlText scheme, host;
    // Only http and https referrers give a host; any other scheme gives empty. The order of the
    // tests keeps strcmp away from a scheme that was never set.
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        (std::strcmp(scheme.text, "http") != 0 && std::strcmp(scheme.text, "https") != 0))
        return {};
    // CURLU_PUNYCODE gives an internationalized host in its ASCII form, which PlainHost accepts.
    if (curl_url_get(url.get(), CURLUPART_HOST, &host.text, CURLU_PUNYCODE) != CURLUE_OK)
        return {};
    std::string out(host.text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower-cased, so that Example.COM and example.com are counted as one referrer.
    return PlainHost(out) ? out : std::string();
}

// A thread's own few classes and hosts, by the same hash as the shards':
// what a hash stands for never changes, so a slot is never stale.
struct VisitFactsOf::Local {
    // A slot is found by key % Slots; a different key in the same slot is a miss and is then
    // overwritten.
    static constexpr std::size_t Slots = 16;
    template <class T>
    struct Slot {
        std::uint64_t key = 0;
        bool used = false;
        T value;
    };
    std::uint64_t owner = 0;
    Slot<AgentClass> classes[Slots];
    Slot<std::string> hosts[Slots];
};

namespace {
// Starts at 1 so that a thread's fresh table, whose owner is 0, matches no instance.
std::atomic<std::uint64_t> nextOwner{1};
} // namespace

VisitFactsOf::VisitFactsOf(std::shared_ptr<const GeoIp> Geo)
    : geo_(std::move(Geo)), id_(nextOwner.fetch_add(1, std::memory_order_relaxed))
{
}

VisitFactsOf::Local &VisitFactsOf::Mine()
{
    static thread_local Local local;
    // A thread that last served another instance drops that instance's slots before it uses them
    // for this one.
    if (local.owner != id_) {
        local = Local();
        local.owner = id_;
    }
    return local;
}

std::optional<AgentClass> VisitFactsOf::Remembered(std::string_view UserAgent)
{
    const std::uint64_t key = std::hash<std::string_view>{}(UserAgent);
    auto &slot = Mine().classes[key % Local::Slots];
    if (slot.used && slot.key == key)
        return slot.value;
    // On a local miss the shared shard is searched under its lock, and a hit is copied into the
    // thread's slot.
    Shard &shard = shards_[key % ShardCount];
    std::lock_guard guard(shard.lock);
    if (auto found = shard.classes.find(key); found != shard.classes.end()) {
        slot = {key, true, found->second};
        return found->second;
    }
    return std::nullopt;
}

AgentClass VisitFactsOf::Classed(std::string_view UserAgent)
{
    if (auto known = Remembered(UserAgent))
        return std::move(*known);
    const std::uint64_t key = std::hash<std::string_view>{}(UserAgent);
    Shard &shard = shards_[key % ShardCount];
    // Classing runs outside the lock, so other agents of this shard are not held up. Two threads
    // may class the same agent at once; emplace keeps the first result.
    AgentClass classed = ClassOfAgent(UserAgent);
    std::lock_guard guard(shard.lock);
    // A flood of made-up agents only costs the classing, never the memory.
    if (shard.classes.size() >= ClassesPerShard)
        shard.classes.clear();
    shard.classes.emplace(key, classed);
    return classed;
}

std::string VisitFactsOf::HostOf(std::string_view Referer)
{
    if (Referer.empty())
        return {};
    const std::uint64_t key = std::hash<std::string_view>{}(Referer);
    auto &slot = Mine().hosts[key % Local::Slots];
    if (slot.used && slot.key == key)
        return slot.value;
    Shard &shard = shards_[key % ShardCount];
    std::string host;
    bool known = false;
    {
        std::lock_guard guard(shard.lock);
        if (auto found = shard.hosts.find(key); found != shard.hosts.end()) {
            host = found->second;
            known = true;
        }
    }
    // The referrer is parsed outside the lock, between two holds of it. An empty host is cached
    // too, so a malformed referrer is not parsed again.
    if (!known) {
        host = ReferrerHost(Referer);
        std::lock_guard guard(shard.lock);
        if (shard.hosts.size() >= ClassesPerShard)
            shard.hosts.clear();
        shard.hosts.emplace(key, host);
    }
    slot = {key, true, host};
    return host;
}

std::optional<VisitFacts> VisitFactsOf::operator()(const VisitSeen &Seen)
{
    if (Seen.method == "HEAD")
        return std::nullopt;
    return With(Seen, Classed(Seen.userAgent));
}

bool VisitFactsOf::IfKnown(const VisitSeen &Seen, std::optional<VisitFacts> &Facts)
{
    if (Seen.method == "HEAD") {
        Facts.reset();
        return true;
    }
    auto agent = Remembered(Seen.userAgent);
    if (!agent)
        return false;
    // Facts becomes nullopt for a crawler; the true return still tells the caller the answer is
    // final.
    Facts = With(Seen, std::move(*agent));
    return true;
}

std::optional<VisitFacts> VisitFactsOf::With(const VisitSeen &Seen, AgentClass Agent)
{
    if (Agent.crawler)
        return std::nullopt;
    VisitFacts facts;
    // Whole seconds divided by 86400: this is DayOf's day number for any time after 1970.
    facts.day = std::chrono::duration_cast<std::chrono::seconds>(Seen.when.time_since_epoch()).count() / 86400;
    facts.referrer = HostOf(Seen.referer);
    facts.browser = std::move(Agent.browser);
    facts.system = std::move(Agent.system);
    facts.device = std::move(Agent.device);
    if (Seen.scan)
        facts.via = std::string(VisitViaQr);
    // A country is looked up only with a GeoIp and a client that parses as an address; an empty
    // client leaves the country empty.
    if (geo_)
        if (auto network = NetworkOf(Seen.client))
            facts.country = geo_->CountryOf(*network);
    facts.route = Seen.route;
    return facts;
}

std::string VisitFactsOf::CountryOf(std::string_view Address) const
{
    if (!geo_)
        return {};
    // The same network cut as in With, so a redirect rule sees the same country that the
    // statistics count.
    const auto network = NetworkOf(Address);
    return network ? geo_->CountryOf(*network) : std::string();
}

} // namespace KurzoShare::Web
