// An export's feed on its own: the export's slot is free again by the time
// its body's end reaches the server, so that a client asking for the next
// export at once (the CSV right after the NDJSON) is never told one is
// still running.

#include "request/BodyPipe.h"
#include "web/transfer/ExportFeed.h"
#include "web/transfer/LinkExport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace KurzoShare;

TEST(ExportFeed, ItsSlotIsFreeWhenTheBodyEnds)
{
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "cut short");
        auto pipe = std::make_shared<BodyPipe>();
        auto running = std::make_shared<std::atomic<int>>(1);
        // Held here as the store's callbacks hold it, past the body's end.
        auto feed = Web::ExportFeed::Start(pipe, Web::LinkExporter(Web::ExportFormat::Csv, "http://s.example", 0),
                                           std::string(Web::CsvHeader()), running);
        LinkRecord link;
        link.code = "code1";
        link.longLink = "https://example.com/1";
        ASSERT_TRUE(feed->Row(std::move(link)));
        feed->Done(complete);
        std::string body;
        for (;;) {
            std::promise<std::pair<BodyPipe::Got, std::string>> next;
            auto taken = next.get_future();
            pipe->Next([&next](BodyPipe::Got Got, std::string Piece) { next.set_value({Got, std::move(Piece)}); });
            ASSERT_EQ(taken.wait_for(30s), std::future_status::ready) << "the feed gave nothing within its bound";
            auto [got, piece] = taken.get();
            if (got != BodyPipe::Got::Piece) {
                EXPECT_EQ(got, complete ? BodyPipe::Got::End : BodyPipe::Got::Broken);
                break;
            }
            body += piece;
        }
        EXPECT_EQ(running->load(), 0) << "the export's slot was still taken when its body ended";
        if (complete) {
            EXPECT_NE(body.find("code1"), std::string::npos) << body;
        }
    }
}

} // namespace
