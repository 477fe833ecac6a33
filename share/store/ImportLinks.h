#pragma once
// Moving over: every link of an SQLite file of kurzo-share (of any schema it
// has had) copied into another store with its code, creation time and visits.
// Running it again adds nothing twice.

#include "store/LinkStore.h"

#include <functional>

namespace KurzoShare {

// Progress after each chunk, with the counts so far.
using ImportProgress = std::function<void(const ImportCounts &)>;

StoreResult<ImportCounts> ImportLinks(const std::string &SqliteFile, LinkStore &Target,
                                      const ImportProgress &Progress = {});

} // namespace KurzoShare
