#include "store/WriterLoop.h"

namespace KurzoShare {
namespace {

// As many jobs as one batch takes; the rest wait for the next.
constexpr std::size_t MaxBatch = 4096;

void CommitLinks(std::vector<ShortenJob> &Links, StoreCaches &Caches, const WriterWork &Work)
{
    if (Links.empty())
        return;
    auto committed = Work.commit(Links);
    if (auto *failure = std::get_if<StoreError>(&committed)) {
        for (auto &link : Links)
            link.done(*failure);
    } else {
        auto &results = std::get<std::vector<ShortenResult>>(committed);
        // The redirect that usually follows a new link needs no look-up. Only a link made
        // here is known whole (a plain target without rules): a code that was there already
        // may carry rules this batch never read, and its cached entry stays as it was.
        for (std::size_t i = 0; i < Links.size(); ++i)
            if (const auto *made = std::get_if<Shortened>(&results[i]); made && made->created)
                Caches.Learn(made->code, Links[i].longLink);
        for (std::size_t i = 0; i < Links.size(); ++i)
            Links[i].done(std::move(results[i]));
    }
    Links.clear();
}

} // namespace

void RunWriter(WriteQueue<WriteJob> &Queue, StoreCaches &Caches, const WriterWork &Work)
{
    std::vector<WriteJob> batch;
    std::vector<ShortenJob> links;
    const auto take = [&] {
        return Work.idle ? Queue.TakeFor(batch, MaxBatch, Work.idleEvery) : Queue.Take(batch, MaxBatch);
    };
    while (take()) {
        if (batch.empty()) {
            Work.idle();
            continue;
        }
        for (auto &job : batch) {
            if (auto *link = std::get_if<ShortenJob>(&job)) {
                links.push_back(std::move(*link));
                continue;
            }
            // Keep the order: links queued before a task are committed before it runs.
            CommitLinks(links, Caches, Work);
            std::get<TaskJob>(job).run();
        }
        CommitLinks(links, Caches, Work);
        batch.clear();
    }
}

void QueueShorten(WriteQueue<WriteJob> &Queue, ShortenJob Job)
{
    WriteJob job = std::move(Job);
    if (!Queue.Push(std::move(job)))
        std::get<ShortenJob>(job).done(StoreError{"the store is closing"});
}

} // namespace KurzoShare
