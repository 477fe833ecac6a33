#include "events/Deliverer.h"

#include "events/HookSigning.h"
#include "events/PeerAddress.h"
#include "store/HookDb.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace KurzoShare::Events {
namespace {

using Clock = std::chrono::system_clock;

long long NowMs() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }
long long NowS() { return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count(); }

struct MultiDeleter {
    void operator()(CURLM *Multi) const { curl_multi_cleanup(Multi); }
};
struct EasyDeleter {
    void operator()(CURL *Easy) const { curl_easy_cleanup(Easy); }
};
struct ListDeleter {
    void operator()(curl_slist *List) const { curl_slist_free_all(List); }
};

// One try of one delivery, alive while libcurl has it.
struct Transfer {
    DueDelivery due;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::string answer;
    std::size_t keep = 0;
    bool capped = false;  // we stopped reading: the answer had what we keep
    bool refused = false; // the address was not one a delivery may go to
    bool allowPrivate = false;
};

size_t TakeAnswer(char *Data, size_t Size, size_t Count, void *User)
{
    auto &transfer = *static_cast<Transfer *>(User);
    const std::size_t bytes = Size * Count;
    const std::size_t room = transfer.keep - std::min(transfer.keep, transfer.answer.size());
    transfer.answer.append(Data, std::min(room, bytes));
    if (transfer.answer.size() >= transfer.keep) {
        transfer.capped = true;
        return 0; // the rest is not read: the status is known, and a receiver cannot make us read on
    }
    return bytes;
}

curl_socket_t OpenChecked(void *User, curlsocktype Purpose, curl_sockaddr *Address)
{
    auto &transfer = *static_cast<Transfer *>(User);
    if (Purpose != CURLSOCKTYPE_IPCXN ||
        (!transfer.allowPrivate && IsPrivateAddress(&Address->addr, Address->addrlen))) {
        transfer.refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
}

} // namespace

struct Deliverer::Impl {
    Impl(std::string Location, DelivererOptions Options) : location(std::move(Location)), options(std::move(Options)) {}

    const std::string location;
    const DelivererOptions options;
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
    std::atomic<bool> stopping{false};
    std::unique_ptr<HookDb> db;
    std::map<CURL *, std::unique_ptr<Transfer>> running;
    std::map<long long, std::size_t> perEndpoint;
    std::vector<DeliveryOutcome> settled;
    long long nextClaim = 0, nextOpen = 0, nextPrune = 0;
    std::thread thread;

    void Log(const std::string &Line) const
    {
        if (options.log)
            options.log(Line);
    }

    bool OpenDb()
    {
        if (db && !db->Broken())
            return true;
        db.reset();
        if (NowMs() < nextOpen)
            return false;
        auto opened = OpenHookDb(location);
        if (auto *error = std::get_if<StoreError>(&opened)) {
            Log("webhooks: cannot open the store: " + error->message);
            nextOpen = NowMs() + 5000;
            return false;
        }
        db = std::move(std::get<std::unique_ptr<HookDb>>(opened));
        if (auto released = db->ReleaseClaims(); auto *error = std::get_if<StoreError>(&released))
            Log("webhooks: " + error->message);
        return true;
    }

    void Begin(DueDelivery Due)
    {
        auto transfer = std::make_unique<Transfer>();
        transfer->due = std::move(Due);
        transfer->keep = options.answerBytes;
        transfer->allowPrivate = options.allowPrivate;
        transfer->easy.reset(curl_easy_init());
        CURL *easy = transfer->easy.get();
        const std::string id = "msg_" + std::to_string(transfer->due.event);
        const long long stamp = NowS();
        const auto signature = SignDelivery(transfer->due.secret, id, stamp, transfer->due.body);
        if (!easy || !signature) {
            Finish(*transfer, std::nullopt, "the webhook's secret cannot sign");
            return;
        }
        curl_slist *list = nullptr;
        for (const std::string &header :
             {std::string("Content-Type: application/json"), "webhook-id: " + id,
              "webhook-timestamp: " + std::to_string(stamp), "webhook-signature: " + *signature,
              std::string("Expect:")})
            list = curl_slist_append(list, header.c_str());
        transfer->headers.reset(list);
        curl_easy_setopt(easy, CURLOPT_URL, transfer->due.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.allowPrivate ? "http,https" : "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->due.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->due.body.size()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TakeAnswer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenChecked);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());
        if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
            Finish(*transfer, std::nullopt, "cannot start the delivery");
            return;
        }
        ++perEndpoint[transfer->due.endpoint];
        running.emplace(easy, std::move(transfer));
    }

    void Finish(Transfer &Done, std::optional<int> Status, std::string Error)
    {
        DeliveryOutcome outcome;
        outcome.id = Done.due.id;
        outcome.endpoint = Done.due.endpoint;
        outcome.at = NowMs();
        outcome.status = Status;
        outcome.answer = std::move(Done.answer);
        outcome.delivered = Status && *Status >= 200 && *Status < 300 && Error.empty();
        if (!outcome.delivered) {
            outcome.error = Error.empty() ? "the receiver answered " + std::to_string(Status.value_or(0)) : Error;
            const double jitter = static_cast<double>(randombytes_uniform(1001)) / 1000.0;
            const auto next = NextTry(options.retry, Done.due.attempts, Done.due.firstAt, outcome.at, jitter);
            outcome.giveUp = !next;
            outcome.nextAt = next.value_or(outcome.at);
        } else {
            outcome.nextAt = outcome.at;
        }
        settled.push_back(std::move(outcome));
    }

    void Reap()
    {
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = running.find(message->easy_handle);
            if (found == running.end())
                continue;
            auto transfer = std::move(found->second);
            running.erase(found);
            curl_multi_remove_handle(multi.get(), message->easy_handle);
            if (--perEndpoint[transfer->due.endpoint] == 0)
                perEndpoint.erase(transfer->due.endpoint);
            long code = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
            const CURLcode result = message->data.result;
            std::optional<int> status;
            if (code > 0)
                status = static_cast<int>(code);
            std::string error;
            if (transfer->refused)
                error = "the address is not public (--webhook-allow-private allows it)";
            else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer->capped))
                error = curl_easy_strerror(result);
            Finish(*transfer, status, std::move(error));
        }
    }

    void Settle()
    {
        if (settled.empty() || !OpenDb())
            return;
        auto done = db->Settle(settled, options.pauseAfter.count());
        if (auto *error = std::get_if<StoreError>(&done))
            Log("webhooks: cannot record deliveries (they are tried again once their claim runs out): " +
                error->message);
        settled.clear();
    }

    void ClaimMore(bool Now)
    {
        const long long now = NowMs();
        if ((!Now && now < nextClaim) || running.size() >= options.inFlight || !OpenDb())
            return;
        ClaimAsk ask;
        ask.now = now;
        ask.until = now + options.lease.count();
        ask.limit = options.inFlight - running.size();
        ask.perEndpoint = options.perEndpoint;
        for (const auto &[endpoint, count] : perEndpoint)
            if (count >= options.perEndpoint)
                ask.skip.push_back(endpoint);
        auto claimed = db->Claim(ask);
        if (auto *error = std::get_if<StoreError>(&claimed)) {
            Log("webhooks: cannot read the outbox: " + error->message);
            nextClaim = now + std::max<long long>(options.poll.count(), 1000);
            return;
        }
        auto &due = std::get<std::vector<DueDelivery>>(claimed);
        nextClaim = due.empty() ? now + options.poll.count() : now;
        for (auto &one : due)
            Begin(std::move(one));
    }

    void Prune()
    {
        const long long now = NowMs();
        if (now < nextPrune || !OpenDb())
            return;
        nextPrune = now + 3600 * 1000;
        const long long before = now - std::chrono::duration_cast<std::chrono::milliseconds>(options.keep).count();
        if (auto pruned = db->Prune(before); auto *error = std::get_if<StoreError>(&pruned))
            Log("webhooks: cannot prune the delivery log: " + error->message);
    }

    void Run()
    {
        while (!stopping.load()) {
            int still = 0;
            curl_multi_perform(multi.get(), &still);
            Reap();
            const bool freed = !settled.empty();
            Settle();
            ClaimMore(freed);
            Prune();
            int ready = 0;
            const long wait = nextClaim <= NowMs() && running.size() < options.inFlight ? 0 : options.poll.count();
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait, 1)), &ready);
        }
        for (auto &[easy, transfer] : running)
            curl_multi_remove_handle(multi.get(), easy);
        running.clear();
    }
};

Deliverer::Deliverer(std::unique_ptr<Impl> Self) : impl_(std::move(Self)) {}

std::unique_ptr<Deliverer> Deliverer::Start(std::string Location, DelivererOptions Options)
{
    auto self = std::make_unique<Impl>(std::move(Location), std::move(Options));
    if (!self->multi)
        return nullptr;
    Impl *impl = self.get();
    impl->thread = std::thread([impl] { impl->Run(); });
    return std::unique_ptr<Deliverer>(new Deliverer(std::move(self)));
}

Deliverer::~Deliverer()
{
    impl_->stopping = true;
    curl_multi_wakeup(impl_->multi.get());
    impl_->thread.join();
}

} // namespace KurzoShare::Events
