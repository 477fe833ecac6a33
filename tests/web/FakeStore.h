/*
 * Stands in for the link store in the web tests, keeping each link as a record in a map keyed by
 * its code. Each asynchronous call hands its work to Elsewhere, which starts a new thread; that
 * thread takes lock_, works on the map and calls the callback from there. The destructor joins
 * every such thread, so no callback outlives the store. Setting down makes most calls answer a
 * "down" StoreError. Statistics, export and import are refused with fixed errors, and Count, Info
 * and Record let a test read the map directly.
 */
#pragma once
// An in-memory store for the web face's own tests: writes and reads answer
// from a thread of their own, as the real writer and readers do; failures
// can be switched on.

#include "store/LinkStore.h"
#include "store/Records.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace KurzoWebTest {

class FakeStore final : public KurzoShare::LinkStore {
public:
    // Joins every thread Elsewhere started, so each pending callback has run before links_ and the
    // locks are destroyed.
    ~FakeStore() override
    {
        std::lock_guard guard(threadsLock_);
        for (auto &thread : threads_)
            thread.join();
    }

    // Switched by a test: while true, the lookups, writes, lists, removals and visit calls answer
    // StoreError{"down", true}, and HealthProblem reports a failure; Count and Record ignore it.
    std::atomic<bool> down{false};

    // It keeps no cache: every look-up is a miss.
    std::optional<KurzoShare::FindResult> FindCached(std::string_view) override { return std::nullopt; }

    // From a thread of its own, as a cache miss is.
    void FindTargetByKey(std::string Code, FindDone Done) override
    {
        Elsewhere([this, Code = std::move(Code), Done = std::move(Done)]() -> void {
            // Checked on the worker thread, so a test that sets down after the call but before the
            // thread runs still gets the error.
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            auto found = links_.find(Code);
            if (found == links_.end())
                return Done(std::optional<KurzoShare::LinkTarget>());
            // Done runs while lock_ is still held, so it must not call back into a method of this
            // store that takes lock_ on the same thread.
            Done(std::optional<KurzoShare::LinkTarget>(
                KurzoShare::LinkTarget{found->second.longLink, found->second.rules, found->second.visits, found->second.domain}));
        });
    }

    void Shorten(std::string LongLink, std::optional<std::string> Alias, ShortenDone Done) override
    {
        Elsewhere([this, LongLink = std::move(LongLink), Alias = std::move(Alias), Done = std::move(Done)] {
            // Reuse is true here: asking again for a long link already stored gives back its
            // existing code instead of a new one.
            Done(ShortenSync(LongLink, Alias, true, {}));
        });
    }
    void Create(KurzoShare::NewLink Link, ShortenDone Done) override
    {
        Elsewhere([this, Link = std::move(Link), Done = std::move(Done)] {
            // Only these fields are carried over from the NewLink; ShortenSync then fills in the
            // code, long link, creation time and alias mark.
            KurzoShare::LinkRecord record;
            record.tags = Link.tags;
            record.rules = Link.rules;
            record.domain = Link.domain;
            record.owner = Link.owner;
            record.publicStats = Link.publicStats;
            // Reuse is false, so Create always makes a new record or answers AliasTaken.
            Done(ShortenSync(Link.longLink, Link.alias, false, record));
        });
    }

    void UpdateByKey(std::string Code, KurzoShare::LinkPatch Patch, UpdateDone Done) override
    {
        Elsewhere([this, Code = std::move(Code), Patch = std::move(Patch), Done = std::move(Done)]() -> void {
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            auto found = links_.find(Code);
            if (found == links_.end())
                return Done(KurzoShare::NoSuchCode{});
            KurzoShare::LinkRecord &link = found->second;
            // The same laying-over as the real stores, alias mark included.
            KurzoShare::ApplyPatch(link, Patch);
            // Passes the record as it stands after the patch, still under lock_.
            Done(link);
        });
    }

    void GetByKey(std::string Code, RecordDone Done) override
    {
        Elsewhere([this, Code = std::move(Code), Done = std::move(Done)]() -> void {
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            auto found = links_.find(Code);
            // A missing code is an empty optional here, where UpdateByKey and TakeVisitByKey
            // answer NoSuchCode.
            Done(found == links_.end() ? std::optional<KurzoShare::LinkRecord>() : found->second);
        });
    }

    // Newest first; the cursor is the last code given.
    void List(KurzoShare::ListQuery Query, ListDone Done) override
    {
        Elsewhere([this, Query = std::move(Query), Done = std::move(Done)]() -> void {
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            std::vector<KurzoShare::LinkRecord> all;
            // Keeps a link when q is empty or appears in its long link or code, and when tag is
            // empty or is one of its tags.
            for (const auto &[code, link] : links_)
                if ((Query.q.empty() || link.longLink.find(Query.q) != std::string::npos ||
                     code.find(Query.q) != std::string::npos) &&
                    (Query.tag.empty() || std::count(link.tags.begin(), link.tags.end(), Query.tag)))
                    all.push_back(link);
            // Code order is ascending by code; MostVisited puts more visits first and falls back
            // on equal counts; every other order is newest createdAt first, ties broken by the
            // larger code.
            std::sort(all.begin(), all.end(), [&Query](const auto &A, const auto &B) {
                using Order = KurzoShare::ListQuery::Order;
                if (Query.order == Order::Code)
                    return A.code < B.code;
                if (Query.order == Order::MostVisited && A.visits != B.visits)
                    return A.visits > B.visits;
                return A.createdAt != B.createdAt ? A.createdAt > B.createdAt : A.code > B.code;
            });
            auto from = all.begin();
            if (!Query.cursor.empty()) {
                // The cursor is looked up in the freshly sorted list, so paging only holds while
                // the set of matches and their order stay unchanged between calls.
                from = std::find_if(all.begin(), all.end(), [&](const auto &L) { return L.code == Query.cursor; });
                if (from == all.end())
                    return Done(KurzoShare::StoreError{"bad cursor"});
                // The page starts just after the cursor's own record, so that record is not
                // repeated.
                ++from;
            }
            KurzoShare::ListPage page;
            if (Query.total)
                page.total = static_cast<long long>(all.size());
            // Example: 5 matches, limit 2, no cursor: records 0 and 1 are returned and nextCursor
            // is record 1's code; the next call with that cursor returns records 2 and 3.
            while (from != all.end() && page.records.size() < Query.limit)
                page.records.push_back(*from++);
            // nextCursor is set only when records remain past this page, so a last page carries
            // none.
            if (from != all.end())
                page.nextCursor = page.records.back().code;
            Done(std::move(page));
        });
    }

    void RemoveByKey(std::string Code, RemoveDone Done) override
    {
        Elsewhere([this, Code = std::move(Code), Done = std::move(Done)]() -> void {
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            Done(links_.erase(Code) > 0);
        });
    }

    // The totals alone: it keeps no visit statistics.
    KurzoShare::StoreResult<std::monostate> RecordVisitDays(const std::vector<std::pair<std::string, long long>> &Counts,
                                                            const std::vector<KurzoShare::VisitDay> &) override
    {
        // Runs on the caller's thread, unlike the other writes, and returns its result directly.
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        // Codes not in the map are skipped silently; the per-day list is ignored entirely.
        for (const auto &[code, count] : Counts)
            if (auto found = links_.find(code); found != links_.end())
                found->second.visits += count;
        return std::monostate{};
    }

    // The test and the count under one lock, as the databases do them in one statement.
    void TakeVisitByKey(std::string Code, TakeDone Done) override
    {
        Elsewhere([this, Code = std::move(Code), Done = std::move(Done)]() -> void {
            if (down)
                return Done(KurzoShare::StoreError{"down", true});
            std::lock_guard guard(lock_);
            auto found = links_.find(Code);
            if (found == links_.end())
                return Done(KurzoShare::NoSuchCode{});
            auto &link = found->second;
            // Example: maxVisits 3 and 2 visits gives VisitTaken with 3; the next call finds 3 >=
            // 3 and answers VisitsUsedUp. With no maxVisits every call counts.
            if (link.rules.maxVisits && link.visits >= *link.rules.maxVisits)
                return Done(KurzoShare::VisitsUsedUp{});
            Done(KurzoShare::VisitTaken{++link.visits});
        });
    }

    // Statistics are refused at once, on the caller's thread; the link of ReadLinkVisits is there without them.
    void VisitSummaryByKey(std::string, long long, long long, SummaryDone Done) override { Done(NoStatistics()); }
    void VisitDaysByKeys(std::vector<std::string> Keys, long long, long long, DaysDone Done) override
    {
        // An empty key list is answered with an empty result rather than the statistics error.
        if (Keys.empty())
            return Done(KurzoShare::VisitDaysByCode{});
        Done(NoStatistics());
    }
    void ReadLinkVisitsByKey(std::string Code, long long, long long, LinkVisitsDone Done) override
    {
        // Reads synchronously through Info, so the callback runs on the caller's thread and down
        // is honoured there.
        auto info = Info(Code);
        if (auto *error = std::get_if<KurzoShare::StoreError>(&info))
            return Done(*error);
        auto &link = std::get<std::optional<KurzoShare::LinkInfo>>(info);
        if (!link)
            return Done(std::optional<KurzoShare::LinkVisits>());
        // The link's info is delivered together with the NoStatistics error in place of its
        // statistics.
        Done(std::optional<KurzoShare::LinkVisits>(KurzoShare::LinkVisits{std::move(*link), NoStatistics()}));
    }

    // The web face neither exports nor imports through this store.
    void ExportAll(ExportRow, ExportDone Done) override { Done(CannotHere()); }
    void ImportRecords(std::vector<KurzoShare::LinkRecord>, KurzoShare::RowCheck, ImportDone Done) override
    {
        Done(CannotHere());
    }

    std::optional<std::string> HealthProblem() const override
    {
        return down ? std::optional<std::string>("store failed") : std::nullopt;
    }
    std::string Describe() const override { return "fake"; }

    // Not checked against down, so a test can count links while the store is failing.
    KurzoShare::StoreResult<long long> Count()
    {
        std::lock_guard guard(lock_);
        return static_cast<long long>(links_.size());
    }

    KurzoShare::StoreResult<std::optional<KurzoShare::LinkInfo>> Info(std::string_view Code)
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        auto found = links_.find(std::string(Code));
        if (found == links_.end())
            return std::optional<KurzoShare::LinkInfo>();
        const auto &link = found->second;
        KurzoShare::LinkInfo info;
        info.code = link.code;
        info.longLink = link.longLink;
        info.createdAt = link.createdAt;
        info.visits = link.visits;
        info.domain = link.domain;
        info.owner = link.owner;
        // A link counts as password protected exactly when its rules hold a non-empty password
        // hash.
        info.passwordProtected = !link.rules.passwordHash.empty();
        info.publicStats = link.publicStats;
        return std::optional<KurzoShare::LinkInfo>(std::move(info));
    }

    // Hands back a copy taken under lock_, for a test to inspect after the async calls have
    // finished.
    std::optional<KurzoShare::LinkRecord> Record(const std::string &Code)
    {
        std::lock_guard guard(lock_);
        auto found = links_.find(Code);
        return found == links_.end() ? std::nullopt : std::optional<KurzoShare::LinkRecord>(found->second);
    }

private:
    static KurzoShare::StoreError NoStatistics() { return KurzoShare::StoreError{"this store keeps no visit statistics"}; }
    static KurzoShare::StoreError CannotHere() { return KurzoShare::StoreError{"this store cannot do that"}; }

    // Each job gets its own thread; threads are only collected by the destructor, so they
    // accumulate for the store's lifetime.
    template <class F>
    void Elsewhere(F Job)
    {
        std::lock_guard guard(threadsLock_);
        threads_.emplace_back(std::move(Job));
    }

    // Reuse: today's links, where the same long link keeps its code.
    KurzoShare::ShortenResult ShortenSync(const std::string &LongLink, const std::optional<std::string> &Alias,
                                          bool Reuse, KurzoShare::LinkRecord Record)
    {
        if (down)
            return KurzoShare::StoreError{"down", true};
        std::lock_guard guard(lock_);
        // With Reuse, a stored link with the same long link is returned as not new, with its
        // original creation time, when no alias was asked for or the alias is that link's code.
        if (Reuse)
            for (const auto &[code, info] : links_)
                if (info.longLink == LongLink && (!Alias || *Alias == code))
                    return KurzoShare::Shortened{code, false, info.createdAt};
        // Generated codes count up: the first is "Rnd1xyz", the second "Rnd2xyz". An alias leaves
        // made_ unchanged.
        std::string code = Alias ? *Alias : "Rnd" + std::to_string(++made_) + "xyz";
        // A generated code that matches an alias stored earlier is refused as AliasTaken just like
        // a taken alias.
        if (links_.count(code))
            return KurzoShare::AliasTaken{};
        Record.code = code;
        Record.longLink = LongLink;
        // createdAt grows by one per generated code, so later generated links list as newer; an
        // alias shares the time of the last generated code, and List then orders them by code.
        Record.createdAt = 1765851600 + made_;
        Record.alias = Alias.has_value();
        links_[code] = Record;
        return KurzoShare::Shortened{code, true, Record.createdAt};
    }

    // Guards links_ and made_.
    std::mutex lock_;
    std::map<std::string, KurzoShare::LinkRecord> links_;
    int made_ = 0;
    // Guards threads_ only, separately from lock_, so starting a thread never waits on a running
    // job.
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};

} // namespace KurzoWebTest
