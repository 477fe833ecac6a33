#pragma once
// The webhooks' deliverer: a thread of its own with its own connection to the
// store, which claims due deliveries from the outbox, sends each as a signed
// POST through libcurl's multi interface (bounded in time and answer, no
// redirect followed, only to public https addresses unless allowed), and
// settles them: delivered, due again later, or failed for good. Never on a
// serving thread; a slow receiver holds only its own deliveries.

#include "events/DeliveryPlan.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace KurzoShare::Events {

struct DelivererOptions {
    bool allowPrivate = false;                        // plain http, private and loopback addresses too
    RetryRule retry;
    std::chrono::milliseconds pauseAfter{std::chrono::hours(24)}; // an endpoint failing this long is paused
    std::chrono::milliseconds timeout{10000};         // one try, from connecting to the answer's end
    std::chrono::milliseconds lease{60000};           // a claim's hold; past it another may deliver
    std::chrono::milliseconds poll{200};              // how often the outbox is looked at when idle
    std::chrono::hours keep{24 * 7};                  // settled deliveries and their events are kept this long
    std::size_t inFlight = 64;                        // tries under way at once
    std::size_t perEndpoint = 8;                      // of one endpoint
    std::size_t answerBytes = 1024;                   // of the answer kept in the delivery log
    std::string userAgent = "kurzo-share";
    std::function<void(const std::string &)> log;     // never given a secret or a body
};

class Deliverer {
public:
    // Starts the thread; the store is opened there (and again after a failure).
    static std::unique_ptr<Deliverer> Start(std::string Location, DelivererOptions Options);
    // Stops within a poll; tries under way are dropped and their leases run out.
    ~Deliverer();
    Deliverer(const Deliverer &) = delete;
    Deliverer &operator=(const Deliverer &) = delete;

    struct Impl;

private:
    explicit Deliverer(std::unique_ptr<Impl> Self);
    std::unique_ptr<Impl> impl_;
};

} // namespace KurzoShare::Events
