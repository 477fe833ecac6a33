#pragma once
// The links in one SQLite file in WAL mode. One writer connection on its own
// thread commits queued new links in batches (synchronous=FULL: one fsync per
// batch); a few read-only connections answer look-ups and never wait for it.

#include "store/LinkStore.h"

namespace KurzoShare {

StoreResult<std::unique_ptr<LinkStore>> OpenSqliteStore(StoreOptions Options);

} // namespace KurzoShare
