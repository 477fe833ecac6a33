#pragma once
// An export's rows made into the pipe's pieces on a thread of its own: the
// store's read thread only reads and hands over batches of records, so
// reading and writing out run side by side. Bounded at each hand-over; a
// pipe cancelled by a client gone stops both halves.

#include "request/BodyPipe.h"
#include "store/LinkStore.h"
#include "web/transfer/LinkExport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KurzoShare::Web {

class ExportFeed : public std::enable_shared_from_this<ExportFeed> {
public:
    // First goes out before the rows (the CSV header); Running is counted down when the export is
    // over, before the pipe's end is handed to the server.
    static std::shared_ptr<ExportFeed> Start(std::shared_ptr<BodyPipe> Pipe, LinkExporter Lines, std::string First,
                                             std::shared_ptr<std::atomic<int>> Running);
    ~ExportFeed();

    // The store's side: false once the export has stopped.
    bool Row(LinkRecord &&Link);
    void Done(bool Complete);

    ExportFeed(std::shared_ptr<BodyPipe> Pipe, LinkExporter Lines, std::string First,
               std::shared_ptr<std::atomic<int>> Running);

private:
    bool Hand(std::vector<LinkRecord> Batch);
    void Format();
    bool Send(std::string &Piece, bool Always);
    void Release(); // Running counted down, once

    std::shared_ptr<BodyPipe> pipe_;
    LinkExporter lines_;
    std::string first_;
    std::shared_ptr<std::atomic<int>> running_;
    std::vector<LinkRecord> filling_; // the store's thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<LinkRecord>> ready_;
    bool done_ = false, complete_ = false, stopped_ = false;
    std::atomic<bool> released_{false};
};

} // namespace KurzoShare::Web
