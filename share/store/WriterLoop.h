#pragma once
// The loop both stores' writers run: take what queued while the last batch
// was committing, commit its new links in one go, answer each only after
// the commit, and run the other writes in the order they came. Each store
// gives only its database work.

#include "store/StoreParts.h"

#include <chrono>
#include <functional>
#include <vector>

namespace KurzoShare {

struct WriterWork {
    // Every link of the batch stored at once: the answers in the links'
    // order, or the error that leaves them all unstored.
    std::function<StoreResult<std::vector<ShortenResult>>(const std::vector<ShortenJob> &)> commit;
    // Called when nothing came for idleEvery; without it the writer waits without end.
    std::function<void()> idle;
    std::chrono::milliseconds idleEvery{0};
};

// Returns once Queue is closed and drained.
void RunWriter(WriteQueue<WriteJob> &Queue, StoreCaches &Caches, const WriterWork &Work);

// Queues a new link; answers it at once when the store is closing.
void QueueShorten(WriteQueue<WriteJob> &Queue, ShortenJob Job);

} // namespace KurzoShare
