#pragma once
// A file of links read into a store as it is read: rows go to the store in
// batches, one batch stored while the next is read, so that memory stays a
// batch or two whatever the file's size. A bad row is reported with its line
// and left out; the rest go on.

#include "store/LinkStore.h"
#include "web/transfer/LinkFormats.h"
#include "request/ShareRequest.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace KurzoShare::Admin {

struct LineRefused {
    std::size_t line = 0;
    std::string code;
    std::string reason;
};

struct ImportTally {
    ImportCounts counts;       // refused: rows that are no link or failed a check
    long long rows = 0;        // read so far
    Web::LinkFormat format = Web::LinkFormat::Auto; // as the file turned out to be
};

struct ImportFileOptions {
    Web::LinkFormat format = Web::LinkFormat::Auto;
    ShareRules rules;               // a new link's checks
    // The service's domains as --domain names them, the default first: each row goes back on
    // the one its domain column names (one not among them is refused). Fewer than two: every
    // row on the default.
    std::vector<std::string> domains;
    std::size_t batch = 10'000;     // rows per store transaction
    std::function<void(const LineRefused &)> refused;
    std::function<void(const ImportTally &)> progress; // after each batch
};

// The whole of In into Target; an error when the file cannot be read on or the store fails.
StoreResult<ImportTally> ImportFile(std::istream &In, LinkStore &Target, const ImportFileOptions &Options);

// The different domains In's rows name (as DomainName folds them), read up to the Enough-th;
// an error when In cannot be read. Nothing is stored.
StoreResult<std::vector<std::string>> DomainsNamed(std::istream &In, Web::LinkFormat Format, std::size_t Enough);

} // namespace KurzoShare::Admin
