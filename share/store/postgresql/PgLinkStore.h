#pragma once
// The links in a PostgreSQL database that several kurzo-share instances
// share. Unique constraints decide between instances; each instance keeps
// one writer connection that commits queued new links in batches, and a few
// read connections behind its own caches.

#include "store/LinkStore.h"

namespace KurzoShare {

StoreResult<std::unique_ptr<LinkStore>> OpenPgStore(StoreOptions Options);

} // namespace KurzoShare
