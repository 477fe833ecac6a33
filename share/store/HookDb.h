#pragma once
// Webhook endpoints and their deliveries, in the same database as the links:
// what the API and `kurzo-share webhook` manage and what the deliverer
// claims, tries and settles. One connection; its user runs it on a thread of
// its own, never on a serving thread. Times of deliveries are milliseconds.

#include "store/LinkStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KurzoShare {

struct HookEndpoint {
    long long id = 0;
    std::string url;
    int kinds = 0;                   // HookKind bits
    std::optional<long long> owner;  // the account whose links it hears of; none: every link (an admin's)
    std::string secret;              // "whsec_" and base64; only the deliverer and the first answer see it
    long long createdAt = 0;         // unix seconds
    std::optional<long long> failingSince; // ms: every delivery since has failed
    std::optional<long long> pausedAt;     // ms: paused after failing too long; nothing is sent
};

enum class DeliveryState : int { Pending = 0, Delivered = 1, Failed = 2 };

struct HookDelivery {
    long long id = 0, event = 0, endpoint = 0;
    std::string kind;
    DeliveryState state = DeliveryState::Pending;
    long long attempts = 0;
    long long firstAt = 0, nextAt = 0;
    std::optional<int> lastStatus; // the receiver's HTTP status; none: no answer
    std::optional<long long> lastAt;
    std::string lastAnswer; // the answer's first bytes
    std::string lastError;  // why there was no answer (time-out, refused address...)
};

// A delivery claimed for one try: the deliverer holds it until claimed_until.
struct DueDelivery {
    long long id = 0, event = 0, endpoint = 0;
    long long attempts = 0, firstAt = 0;
    std::string url, secret, body;
};

struct DeliveryOutcome {
    long long id = 0, endpoint = 0;
    bool delivered = false;
    std::optional<int> status;
    std::string answer, error;
    long long at = 0;      // ms
    long long nextAt = 0;  // ms: the next try, when not delivered and not given up
    bool giveUp = false;   // tried for long enough: kept as failed
};

struct ClaimAsk {
    long long now = 0, until = 0;   // ms: due by now, held until then
    std::size_t limit = 0;          // at most this many
    std::size_t perEndpoint = 0;    // and at most this many of one endpoint
    std::vector<long long> skip;    // endpoints that have enough under way
};

class HookDb {
public:
    virtual ~HookDb() = default;

    virtual StoreResult<long long> AddEndpoint(const HookEndpoint &New) = 0;
    // Owner: only that account's; none: every endpoint. By id.
    virtual StoreResult<std::vector<HookEndpoint>> Endpoints(std::optional<long long> Owner) = 0;
    virtual StoreResult<std::optional<HookEndpoint>> Endpoint(long long Id) = 0;
    // Its deliveries go with it.
    virtual StoreResult<bool> RemoveEndpoint(long long Id) = 0;
    // Unpaused, failing no more; what it missed while paused stays as it was.
    virtual StoreResult<bool> ResumeEndpoint(long long Id) = 0;

    // Due deliveries of endpoints not paused, oldest first, each held until Ask.until
    // (on PostgreSQL skipping rows another instance holds locked).
    virtual StoreResult<std::vector<DueDelivery>> Claim(const ClaimAsk &Ask) = 0;
    // The tries' results in one transaction; an endpoint failing since PauseAfter ago is paused.
    virtual StoreResult<std::monostate> Settle(const std::vector<DeliveryOutcome> &Outcomes, long long PauseAfterMs) = 0;
    // Lets go of every claim (an SQLite file has one deliverer: its claims after a restart are stale).
    virtual StoreResult<std::monostate> ReleaseClaims() = 0;

    // Newest first; Before: ids below it only (0: from the newest).
    virtual StoreResult<std::vector<HookDelivery>> Deliveries(long long Endpoint, std::size_t Limit,
                                                              long long Before) = 0;
    // Due again now, with a whole retry period before it; false when Endpoint has no such delivery.
    virtual StoreResult<bool> Redeliver(long long Endpoint, long long Delivery, long long Now) = 0;
    // Events and deliveries settled before Before (ms) go; pending ones stay.
    virtual StoreResult<long long> Prune(long long Before) = 0;

    virtual bool Broken() const { return false; }
};

// One connection to the store at Location; makes or upgrades the schema like LinkStore::Open.
StoreResult<std::unique_ptr<HookDb>> OpenHookDb(const std::string &Location);

namespace Sqlite {
StoreResult<std::unique_ptr<HookDb>> OpenHooks(const std::string &File);
}
namespace Pg {
StoreResult<std::unique_ptr<HookDb>> OpenHooks(const std::string &Uri);
}

} // namespace KurzoShare
