// Visits gathered in memory and written in batches.

#include "web/visits/VisitCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace KurzoShare::Web;

namespace {

// A store's side of the batches: what was committed, and whether it may be.
struct FakeWrites {
    // Guards committed, batches and failing, because the counter may call the writer from its own
    // thread.
    std::mutex lock;
    std::map<std::string, long long> committed;
    int batches = 0;
    bool failing = false;
    // The closure captures this, so the FakeWrites must outlive the counter that holds it.
    // Returning false stands for a failed commit and leaves committed untouched. Counts from
    // successive batches are added up per code, and the rows are ignored.
    VisitCounter::Writer Writer()
    {
        return [this](const VisitCounter::Counts &Counts, const VisitCounter::Rows &) {
            std::lock_guard guard(lock);
            if (failing)
                return false;
            ++batches;
            for (const auto &[code, count] : Counts)
                committed[code] += count;
            return true;
        };
    }
};

// Each value of Fact in a batch with its visits, under "CODE VALUE".
std::map<std::string, long long> ValuesIn(const VisitCounter::Rows &Days, KurzoShare::VisitFact Fact)
{
    std::map<std::string, long long> out;
    for (const auto &day : Days)
        for (const auto &[value, visits] : day.facts[static_cast<std::size_t>(Fact)])
            out[day.code + " " + value] += visits;
    return out;
}

// Merges the values of one batch into a running total across batches.
void AddValues(std::map<std::string, long long> &Into, const std::map<std::string, long long> &More)
{
    for (const auto &[key, visits] : More)
        Into[key] += visits;
}

using KurzoShare::VisitFact;

} // namespace

// Four threads each add 5000 visits. The even ones go to "shared" (2500 per thread, 10000 in all),
// and the odd ones to each thread's own code. A Flush writes exactly one batch, and a second Flush
// with nothing new writes none.
TEST(VisitCounter, OneBatchHoldsEveryVisitFromManyThreads)
{
    FakeWrites store;
    {
        // An interval far past the test's length: only Flush and the stop write.
        VisitCounter counter(store.Writer(), std::chrono::hours(1));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&counter, t] {
                for (int i = 0; i < 5000; ++i)
                    counter.Add(i % 2 == 0 ? "shared" : "own" + std::to_string(t));
            });
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(counter.Pending("shared"), 10000);
        EXPECT_EQ(store.batches, 0);
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(store.batches, 1);
        EXPECT_EQ(counter.Pending("shared"), 0);
        EXPECT_EQ(store.committed["shared"], 10000);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(store.committed["own" + std::to_string(t)], 2500);
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(store.batches, 1) << "nothing new: no write";

        // Added just before the counter is destroyed. Only the write at the stop can commit it.
        counter.Add("late");
    }
    EXPECT_EQ(store.committed["late"], 1) << "the stop writes what is left";
}

// A failed Flush keeps the pending counts, and later visits join them, so 2 + 1 = 3 are committed
// in one write. Forget drops the pending visits of a code, so "gone" is never written.
TEST(VisitCounter, FailedWritesKeepTheCounts)
{
    FakeWrites store;
    VisitCounter counter(store.Writer(), std::chrono::hours(1));
    store.failing = true;
    counter.Add("abc");
    counter.Add("abc");
    EXPECT_FALSE(counter.Flush());
    EXPECT_EQ(counter.Pending("abc"), 2) << "still counted while not committed";
    counter.Add("abc");
    counter.Add("gone");
    counter.Forget("gone");
    store.failing = false;
    EXPECT_TRUE(counter.Flush());
    EXPECT_EQ(store.committed["abc"], 3);
    EXPECT_EQ(store.committed.count("gone"), 0u);
    EXPECT_EQ(counter.Pending("abc"), 0);
}

TEST(VisitCounter, WritesOnItsOwnThread)
{
    FakeWrites store;
    VisitCounter counter(store.Writer(), std::chrono::milliseconds(10));
    // The interval is 10 ms. Pending returning to 0 shows that the background write has committed,
    // and the loop gives it up to about five seconds.
    counter.Add("abc");
    // Bounded wait for the background batch; no timing is asserted.
    for (int i = 0; i < 1000 && counter.Pending("abc") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The writer may run on the counter's thread, so committed is read under the same lock.
    std::lock_guard guard(store.lock);
    EXPECT_EQ(store.committed["abc"], 1);
}

TEST(VisitCounter, FactsAreCountedPerCodeAndFactsAndGoWithTheirBatch)
{
    std::mutex lock;
    std::vector<VisitCounter::Rows> batches;
    bool failing = true;
    VisitCounter counter(
        [&](const VisitCounter::Counts &, const VisitCounter::Rows &Rows) {
            std::lock_guard guard(lock);
            if (failing)
                return false;
            batches.push_back(Rows);
            return true;
        },
        std::chrono::hours(1));
    // The first field of VisitFacts is the day, as the row's day of 7 shows. The other fields
    // carry the fact values.
    const KurzoShare::VisitFacts phone{7, "t.example", "Chrome", "Android", "phone", "DE", ""};
    const KurzoShare::VisitFacts desk{7, "", "Firefox", "Linux", "desktop", "", ""};
    counter.Add("abc", &phone);
    counter.Add("abc", &phone);
    counter.Add("abc", &desk);
    counter.Add("abc"); // a total without facts
    counter.Add("gone", &phone);
    EXPECT_FALSE(counter.Flush());
    // Added while the failed batch is held. It joins that batch, so Chrome totals 3. "gone" is
    // forgotten with its held visits.
    counter.Add("abc", &phone); // while the failed batch is held
    counter.Forget("gone");
    failing = false;
    EXPECT_TRUE(counter.Flush());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ValuesIn(batches[0], VisitFact::Browser),
              (std::map<std::string, long long>{{"abc Chrome", 3}, {"abc Firefox", 1}}));
    EXPECT_EQ(ValuesIn(batches[0], VisitFact::Referrer),
              (std::map<std::string, long long>{{"abc ", 1}, {"abc t.example", 3}}))
        << "the unknown referrer is counted too, so that each fact adds up to the day";
    // One row per code and day. Its visits (4) count only the visits that came with facts, while
    // the fifth, with no facts, is counted in the totals alone.
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].day, 7);
    EXPECT_EQ(batches[0][0].visits, 4) << "the visit without facts is only in the total";
    EXPECT_EQ(counter.Pending("abc"), 0);
    EXPECT_TRUE(counter.Flush());
    EXPECT_EQ(batches.size(), 1u) << "a committed batch is not written again";
}

TEST(VisitCounter, UnclassedVisitsAreClassedWhenTheBatchIsTakenWithinABound)
{
    std::mutex lock;
    std::map<std::string, long long> totals, withFacts;
    std::vector<std::thread::id> classedOn;
    // The classer records which thread calls it. Returning nullopt for "bot" makes the counter
    // drop that visit entirely, total included.
    auto classer = [&](const VisitSeen &Seen) -> std::optional<KurzoShare::VisitFacts> {
        std::lock_guard guard(lock);
        classedOn.push_back(std::this_thread::get_id());
        if (Seen.userAgent == "bot")
            return std::nullopt;
        return KurzoShare::VisitFacts{7, std::string(Seen.referer), std::string(Seen.userAgent), "", "", "", ""};
    };
    auto writer = [&](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
        std::lock_guard guard(lock);
        for (const auto &[code, count] : Counts)
            totals[code] += count;
        AddValues(withFacts, ValuesIn(Rows, VisitFact::Browser));
        return true;
    };
    const auto now = std::chrono::system_clock::now();
    {
        VisitCounter counter(writer, std::chrono::hours(1));
        counter.ClassWith(classer);
        // AddUnclassed keeps what was seen, and the visit is classed only when a batch is taken.
        // Until then it counts as pending.
        counter.AddUnclassed("abc", VisitSeen{"GET", "Firefox", "r.example", "", now});
        counter.AddUnclassed("abc", VisitSeen{"GET", "Firefox", "r.example", "", now});
        counter.AddUnclassed("abc", VisitSeen{"GET", "bot", "", "", now});
        counter.AddUnclassed("gone", VisitSeen{"GET", "Firefox", "", "", now});
        EXPECT_TRUE(classedOn.empty()) << "nothing is classed by the thread that counts";
        EXPECT_EQ(counter.Pending("abc"), 3) << "held visits are pending till classed";
        counter.Forget("gone");
        EXPECT_EQ(counter.Pending("gone"), 0);
        // Flush classes the three held visits of abc and writes the two that are not the bot. The
        // forgotten code's visit is never classed.
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(classedOn.size(), 3u) << "a forgotten code's visits are not classed";
        EXPECT_EQ(totals, (std::map<std::string, long long>{{"abc", 2}})) << "the crawler's visit is dropped";
        EXPECT_EQ(withFacts, (std::map<std::string, long long>{{"abc Firefox", 2}}));
        EXPECT_EQ(counter.Pending("abc"), 0);

        // A flood of new agents: every visit counts, but only a bounded number wait to be classed.
        classedOn.clear();
        // 20000 distinct agents: every one is counted in the total, but only a bounded number of
        // them are kept for classing. Each classed visit then adds exactly one browser value, so
        // the classed visits equal the classer's calls.
        for (int i = 0; i < 20000; ++i)
            counter.AddUnclassed("many", VisitSeen{"GET", "agent " + std::to_string(i), "", "", now});
        EXPECT_EQ(counter.Pending("many"), 20000);
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(totals["many"], 20000);
        EXPECT_GT(classedOn.size(), 0u);
        EXPECT_LT(classedOn.size(), 20000u);
        long long classedVisits = 0;
        for (const auto &[key, visits] : withFacts)
            if (key.starts_with("many "))
                classedVisits += visits;
        EXPECT_EQ(classedVisits, static_cast<long long>(classedOn.size()));
    }
    {
        // Left to its own interval, the counter classes on its own thread.
        classedOn.clear();
        // With a 5 ms interval and no Flush call, the counter's own thread classes and writes. The
        // check of the thread id confirms that this test thread never did the classing.
        VisitCounter counter(writer, std::chrono::milliseconds(5));
        counter.ClassWith(classer);
        counter.AddUnclassed("own", VisitSeen{"GET", "Safari", "", "", now});
        for (int i = 0; i < 1000 && counter.Pending("own") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard guard(lock);
        EXPECT_EQ(totals["own"], 1);
        ASSERT_EQ(classedOn.size(), 1u);
        EXPECT_NE(classedOn[0], std::this_thread::get_id());
    }
}

// A visit taken from a limit is in the store's total already: the counter adds its facts
// only, whether they were known at once or classed later, and never counts it as pending.
TEST(VisitCounter, VisitsCountedInTheStoreAddOnlyTheirFacts)
{
    std::map<std::string, long long> totals, withFacts;
    auto writer = [&](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
        for (const auto &[code, count] : Counts)
            totals[code] += count;
        for (const auto &day : Rows)
            for (const auto &[value, visits] : day.facts[static_cast<std::size_t>(KurzoShare::VisitFact::Browser)])
                if (!value.empty())
                    withFacts[day.code + " " + value] += visits;
        return true;
    };
    const auto now = std::chrono::system_clock::now();
    VisitCounter counter(writer, std::chrono::hours(1));
    counter.ClassWith([](const VisitSeen &Seen) -> std::optional<KurzoShare::VisitFacts> {
        if (Seen.userAgent == "bot")
            return std::nullopt;
        return KurzoShare::VisitFacts{7, "", std::string(Seen.userAgent), "", "", "", ""};
    });
    const KurzoShare::VisitFacts known{7, "", "Chrome", "", "", "", ""};
    // The third argument marks a visit the store has already counted. It adds facts but no total
    // and no pending visit. Chrome comes to 2 (this visit and the plain one below) and Firefox to
    // 1. The bot adds nothing, and so does the marked visit without facts.
    counter.Add("lim", &known, true);
    counter.Add("lim", nullptr, true);
    counter.AddUnclassed("lim", VisitSeen{"GET", "Firefox", "", "", now}, true);
    counter.AddUnclassed("lim", VisitSeen{"GET", "bot", "", "", now}, true);
    counter.Add("lim", &known); // one visit the counter counts itself
    EXPECT_EQ(counter.Pending("lim"), 1);
    EXPECT_TRUE(counter.Flush());
    EXPECT_EQ(totals, (std::map<std::string, long long>{{"lim", 1}}));
    EXPECT_EQ(withFacts, (std::map<std::string, long long>{{"lim Chrome", 2}, {"lim Firefox", 1}}));
    EXPECT_EQ(counter.Pending("lim"), 0);
}

// A link's counts stay in place from batch to batch: what is counted while
// a batch is written (and the write then succeeds or fails) goes with the
// next one, once, and a link idle for a batch starts afresh when visited again.
TEST(VisitCounter, VisitsCountedDuringAWriteGoWithTheNextBatchOnce)
{
    for (const bool firstWriteFails : {false, true}) {
        SCOPED_TRACE(firstWriteFails ? "the first write fails" : "the first write succeeds");
        const KurzoShare::VisitFacts phone{7, "t.example", "Chrome", "Android", "phone", "DE", ""};
        std::map<std::string, long long> totals, facts;
        // Set once the counter exists, because the writer must add to the very counter that calls
        // it.
        VisitCounter *counting = nullptr;
        int writes = 0;
        VisitCounter counter(
            [&](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
                // Only the first write adds visits while its batch is out. They belong to the next
                // batch, whether this write succeeds or fails.
                if (++writes == 1) {
                    // Arrives while the batch is out: the writer holds no lock of the counter.
                    counting->Add("abc", &phone);
                    counting->Add("new", &phone);
                    if (firstWriteFails)
                        return false;
                }
                for (const auto &[code, count] : Counts)
                    totals[code] += count;
                AddValues(facts, ValuesIn(Rows, VisitFact::Browser));
                return true;
            },
            std::chrono::hours(1));
        counting = &counter;
        counter.Add("abc", &phone);
        counter.Add("abc");
        EXPECT_EQ(counter.Flush(), !firstWriteFails);
        // If the first write fails, abc holds its own 2 plus the 1 that arrived during the write,
        // 3 in all. If it succeeds, only that 1 remains. Either way, the totals end at abc 3 and
        // new 1.
        EXPECT_EQ(counter.Pending("abc"), firstWriteFails ? 3 : 1);
        EXPECT_EQ(counter.Pending("new"), 1);
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(counter.Pending("abc"), 0);
        EXPECT_EQ(totals, (std::map<std::string, long long>{{"abc", 3}, {"new", 1}}));
        EXPECT_EQ(facts, (std::map<std::string, long long>{{"abc Chrome", 2}, {"new Chrome", 1}}));

        // Idle for a batch, then visited again.
        EXPECT_TRUE(counter.Flush());
        // After an empty Flush, a single visit to abc is pending as 1. It is not added to counts
        // already written, and it raises the total to 4.
        counter.Add("abc", &phone);
        EXPECT_EQ(counter.Pending("abc"), 1);
        EXPECT_TRUE(counter.Flush());
        EXPECT_EQ(totals["abc"], 4);
        EXPECT_EQ(facts["abc Chrome"], 3);
    }
}

// Many threads count while batches are taken over and over, every third
// write failing till the stop, and the counter stops: each visit is written
// exactly once.
TEST(VisitCounter, CountsStayExactAcrossBatchesFailuresAndTheStop)
{
    std::mutex lock;
    std::map<std::string, long long> totals, facts;
    int writes = 0;
    std::atomic<bool> stopping{false};
    auto writer = [&](const VisitCounter::Counts &Counts, const VisitCounter::Rows &Rows) {
        std::lock_guard guard(lock);
        // Every third write fails, but only until stopping is set, so the final write at the stop
        // succeeds. stopping is read under the writer's lock.
        if (++writes % 3 == 0 && !stopping)
            return false;
        for (const auto &[code, count] : Counts)
            totals[code] += count;
        AddValues(facts, ValuesIn(Rows, VisitFact::Referrer));
        return true;
    };
    constexpr int Threads = 4, Visits = 20000;
    {
        VisitCounter counter(writer, std::chrono::hours(1));
        std::atomic<bool> done{false};
        std::thread flusher([&] {
            while (!done)
                counter.Flush();
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&counter] {
                for (int i = 0; i < Visits; ++i) {
                    // Codes c0 to c4, referrers r0 to r2. Every fourth visit has no facts, so it
                    // adds to totals but not to facts.
                    const KurzoShare::VisitFacts seen{7, "r" + std::to_string(i % 3), "Chrome", "", "", "", ""};
                    counter.Add("c" + std::to_string(i % 5), i % 4 == 0 ? nullptr : &seen);
                }
            });
        for (auto &thread : threads)
            thread.join();
        done = true;
        flusher.join();
        // Set before the closing brace destroys the counter, whose stop writes whatever failed
        // writes left behind.
        stopping = true; // what a failed write left is the stop's to write
    }
    std::map<std::string, long long> wantTotals, wantFacts;
    // Every thread adds each i once, so each expected count is multiplied by Threads.
    for (int i = 0; i < Visits; ++i) {
        wantTotals["c" + std::to_string(i % 5)] += Threads;
        if (i % 4 != 0)
            wantFacts["c" + std::to_string(i % 5) + " r" + std::to_string(i % 3)] += Threads;
    }
    EXPECT_EQ(totals, wantTotals);
    EXPECT_EQ(facts, wantFacts);
}

// A flood of made-up referrers for one link and day: between batches a
// fact keeps a bounded number of values, the rest counted as "other"; a
// referrer seen often keeps its place; every count adds up.
TEST(VisitTallies, EachFactKeepsABoundedNumberOfValuesAndExactCounts)
{
    using KurzoShare::VisitDay;
    using KurzoShare::VisitFacts;
    VisitTallies tallies;
    long long visits = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10000; ++i) {
            // Each round counts 10000 made-up referrers, plus "popular.example" every tenth time,
            // 11000 visits in all.
            tallies.Count(VisitFacts{7, "r" + std::to_string(round) + "-" + std::to_string(i), "Chrome", "", "", "", ""});
            ++visits;
            if (i % 10 == 0) {
                tallies.Count(VisitFacts{7, "popular.example", "Firefox", "", "", "", ""});
                ++visits;
            }
            // The number of distinct referrer values stays within VisitValuesKept at every step,
            // not only when a batch is taken.
            ASSERT_LE(tallies.ValuesOf(7, VisitFact::Referrer), KurzoShare::VisitValuesKept);
        }
        std::vector<VisitDay> batch;
        // Take moves the day's tallies for abc into batch, and EndFlight follows it as in a
        // written batch. The second round then starts from the state this leaves.
        tallies.Take("abc", batch);
        tallies.EndFlight();
        ASSERT_EQ(batch.size(), 1u);
        const VisitDay &day = batch[0];
        EXPECT_EQ(day.visits, visits);
        for (std::size_t fact = 0; fact < KurzoShare::VisitFactCount; ++fact) {
            long long sum = 0;
            for (const auto &[value, count] : day.facts[fact])
                sum += count;
            EXPECT_EQ(sum, visits) << "fact " << fact << " adds up to the day";
        }
        const auto &referrers = day.facts[static_cast<std::size_t>(VisitFact::Referrer)];
        // At most the kept values plus one "other" entry, into which most made-up referrers fall.
        EXPECT_LE(referrers.size(), KurzoShare::VisitValuesKept + 1);
        std::map<std::string, long long> byValue(referrers.begin(), referrers.end());
        EXPECT_GT(byValue["popular.example"], 900) << "seen every tenth visit: kept (of its 1000)";
        EXPECT_GT(byValue[std::string(KurzoShare::VisitOtherValue)], 9000);
        EXPECT_EQ((std::map<std::string, long long>(day.facts[static_cast<std::size_t>(VisitFact::Browser)].begin(),
                                                   day.facts[static_cast<std::size_t>(VisitFact::Browser)].end())),
                  (std::map<std::string, long long>{{"Chrome", 10000}, {"Firefox", 1000}}))
            << "a fact with few values keeps them all";
        visits = 0;
    }
    // Taking again with no new visits yields no rows, and the idle day is dropped from the
    // tallies.
    std::vector<VisitDay> none;
    tallies.Take("abc", none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(tallies.empty()) << "a day without visits goes";
}
