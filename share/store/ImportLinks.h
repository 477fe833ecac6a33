#pragma once
// Moving over: every link of an SQLite file of kurzo-share (of any schema it
// has had) copied into another store with its code, creation time and visits.
// Running it again adds nothing twice. The file is not trusted: only a table
// of the expected shape is read, within a time and size bound, and every row
// passes the store's checks and the caller's before it is stored.

#include "store/LinkStore.h"

#include <chrono>
#include <functional>

namespace KurzoShare {

// Progress after each chunk, with the counts so far.
using ImportProgress = std::function<void(const ImportCounts &)>;

struct ImportLimits {
    std::chrono::seconds time{600};      // reading the file stops, failed, after this
    long long rows = 10'000'000;         // a file with more is refused
    int valueBytes = 64 * 1024;          // a longer code or link is refused (the row alone)
};

struct ImportOutcome {
    ImportCounts counts;
    std::vector<RefusedRow> refused; // index: the row's place in the file, from 0
};

StoreResult<ImportOutcome> ImportLinksChecked(const std::string &SqliteFile, LinkStore &Target, RowCheck Check,
                                              const ImportLimits &Limits = {}, const ImportProgress &Progress = {});

// As ImportLinksChecked with only the store's own checks; refused rows are counted, not listed.
StoreResult<ImportCounts> ImportLinks(const std::string &SqliteFile, LinkStore &Target,
                                      const ImportProgress &Progress = {});

} // namespace KurzoShare
