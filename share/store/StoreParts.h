#pragma once
// What both stores keep beside their database: the cache of found codes, the
// short-lived cache of unknown ones, and the clock of stored links.

#include "request/TimeText.h"
#include "store/CodeCache.h"
#include "store/Records.h"
#include "store/LinkStore.h"
#include "store/ReadWorkers.h"
#include "store/WriteQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare {

struct StoreCaches {
    // Unknown codes are remembered briefly: a new link of the code clears its
    // entry at once in this process, and another instance's within this time.
    static constexpr auto UnknownTtl = std::chrono::seconds(2);
    static constexpr std::size_t UnknownBytes = std::size_t{4} << 20;

    explicit StoreCaches(std::size_t FoundBytes)
        : found(FoundBytes, FoundBytes / 64), unknown(UnknownBytes, UnknownBytes / 64, UnknownTtl)
    {
    }

    CodeCache found;
    CodeCache unknown;
    // Moves on at every commit that adds or removes a code. A reader that saw
    // the database before such a commit must not put what it read into a
    // cache after the writer has updated the caches for that commit.
    std::atomic<std::uint64_t> epoch{0};

    // A link's target: from the caches when they know its key, else from
    // ReadStore (the database, returning the target or nothing), whose answer
    // is kept unless a commit changed the codes while it ran.
    template <class ReadStore>
    FindResult FindTarget(std::string_view Key, ReadStore &&Read)
    {
        if (auto hit = Cached(Key))
            return std::move(*hit);
        const auto seen = epoch.load(std::memory_order_acquire);
        FindResult read = Read();
        if (const auto *target = std::get_if<std::optional<LinkTarget>>(&read)) {
            if (*target)
                RememberFound(seen, Key, **target);
            else
                RememberUnknown(seen, Key);
        }
        return read;
    }
    std::optional<FindResult> Cached(std::string_view Key)
    {
        CodeCache::Extra routes;
        if (auto hit = found.Find(Key, &routes)) {
            // Unpacked where the answer holds it: none of the target's strings is moved on the way out.
            std::optional<FindResult> answer(std::in_place, std::in_place_index<0>, std::in_place);
            if (UnpackTarget(*hit, *std::get<0>(*answer))) {
                std::get<0>(*answer)->rules.routing.routes = std::static_pointer_cast<const Rules::Routing>(std::move(routes));
                return answer;
            }
        }
        if (unknown.Find(Key))
            return FindResult(std::optional<LinkTarget>());
        return std::nullopt;
    }
    // The redirect's look-up: a hit answered at once on the caller's thread, a
    // miss read by ReadNow on one of Workers' threads and answered there.
    template <class ReadStore>
    void FindTargetOn(ReadWorkers &Workers, std::string Key, LinkStore::FindDone Done, ReadStore ReadNow)
    {
        if (auto hit = Cached(Key))
            return Done(std::move(*hit));
        PostRead<FindResult>(Workers, std::move(Done), [this, key = std::move(Key), read = std::move(ReadNow)] {
            return FindTarget(key, [&] { return read(key); });
        });
    }
    void RememberFound(std::uint64_t Seen, std::string_view Key, const LinkTarget &Target)
    {
        if (epoch.load(std::memory_order_acquire) != Seen)
            return;
        // The parsed rules stay beside the packed target: a redirect never reads their JSON.
        const auto &routes = Target.rules.routing.routes;
        found.Put(Key, PackTarget(Target), routes, routes ? RoutingBytes(*routes) : 0);
        // A commit between the test and the put forgot its codes before this put landed: the
        // entry may be older than the store, so it goes again. (A commit after the put forgets it itself.)
        if (epoch.load(std::memory_order_acquire) != Seen)
            found.Forget(Key);
    }
    void RememberUnknown(std::uint64_t Seen, std::string_view Key)
    {
        if (epoch.load(std::memory_order_acquire) == Seen)
            unknown.Put(Key, {});
    }
    // After a commit that made Key a new plain link (no rules, the default domain): the
    // redirect that usually follows needs no look-up. Never for a code that was there before.
    void Learn(std::string_view Key, std::string_view Link)
    {
        epoch.fetch_add(1, std::memory_order_acq_rel);
        unknown.Forget(Key);
        LinkTarget target;
        target.longLink = std::string(Link);
        found.Put(Key, PackTarget(target));
    }
    // Committed visits: a cached target's count follows, so that a visit
    // limit is not read from a count older than the cache entry.
    void CountVisits(std::string_view Key, long long Visits)
    {
        const auto seen = epoch.load(std::memory_order_acquire);
        CodeCache::Extra routes;
        if (auto hit = found.Find(Key, &routes))
            if (auto target = UnpackTarget(*hit)) {
                target->visits += Visits;
                target->rules.routing.routes = std::static_pointer_cast<const Rules::Routing>(std::move(routes));
                RememberFound(seen, Key, *target); // not over an edit made meanwhile
            }
    }
    // Another instance changed the links while this one could not hear of it.
    void ForgetAll()
    {
        epoch.fetch_add(1, std::memory_order_acq_rel);
        found.Clear();
        unknown.Clear();
    }
    void Forget(std::string_view Key)
    {
        epoch.fetch_add(1, std::memory_order_acq_rel);
        found.Forget(Key);
        unknown.Forget(Key);
    }
};

// ReadLinkVisits' answer, read on the calling thread: the link (ReadInfo), then its visits
// (ReadVisits), which may fail alone.
template <class ReadInfo, class ReadVisits>
LinkVisitsResult LinkVisitsOf(ReadInfo &&Info, ReadVisits &&Visits)
{
    auto info = Info();
    if (auto *error = std::get_if<StoreError>(&info))
        return std::move(*error);
    auto &link = std::get<std::optional<LinkInfo>>(info);
    if (!link)
        return std::optional<LinkVisits>();
    return std::optional<LinkVisits>(LinkVisits{std::move(*link), Visits()});
}

// What the writer's queue holds: new links, committed in batches, and other
// writes, each run alone in the order it came.
struct ShortenJob {
    std::string longLink;
    std::optional<std::string> alias;
    LinkStore::ShortenDone done;
};
struct TaskJob {
    std::function<void()> run;
};
using WriteJob = std::variant<ShortenJob, TaskJob>;

// Queues Task for the writer's thread, which calls Done with its answer; the caller goes on.
// R is the answer's type, one that can hold a StoreError.
template <class R, class F, class D>
void PostToWriter(WriteQueue<WriteJob> &Queue, D Done, F Task)
{
    auto done = std::make_shared<D>(std::move(Done));
    if (!Queue.Push(TaskJob{[done, task = std::move(Task)]() mutable { (*done)(R(task())); }}))
        (*done)(R(StoreError{"the store is closing"}));
}

// Runs Task on the writer's thread and waits for its answer.
template <class T, class F>
StoreResult<T> RunOnWriter(WriteQueue<WriteJob> &Queue, F Task)
{
    std::promise<StoreResult<T>> answer;
    auto future = answer.get_future();
    if (!Queue.Push(TaskJob{[&] { answer.set_value(Task()); }}))
        return StoreError{"the store is closing"};
    return future.get();
}

} // namespace KurzoShare
