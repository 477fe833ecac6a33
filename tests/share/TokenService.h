#pragma once
// kurzo-share as a child process with an API write token, and the raw
// requests the tests that use it send.

#include "Fd.h"
#include "RawClient.h"
#include "ShareChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShareTest {

using namespace std::chrono_literals;

inline constexpr std::string_view Token = "test-write-token-0123456789";
inline constexpr auto Bound = 10s;  // a functional bound for one exchange, not a speed target

inline std::string Head(std::string_view Method, std::string_view Path, std::string_view Fields)
{
    return std::string(Method) + " " + std::string(Path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(Fields) +
           "\r\n";
}

inline std::string Bearer(std::string_view Value) { return "Authorization: Bearer " + std::string(Value) + "\r\n"; }

inline std::size_t Answers(const std::string &Got)
{
    std::size_t count = 0;
    for (std::size_t at = Got.find("HTTP/1.1 "); at != std::string::npos; at = Got.find("HTTP/1.1 ", at + 1))
        ++count;
    return count;
}

class TokenService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        const std::string tokenFile = dir_.write("token", std::string(Token) + "\n");
        ::chmod(tokenFile.c_str(), 0600);
        child_ = std::make_unique<KurzoTest::ShareChild>(
            KURZO_SHARE,
            std::vector<std::string>{"--db", (dir_.path() / "links.sqlite3").string(), "--api-token-file", tokenFile},
            20s);
        ASSERT_TRUE(child_->listening()) << "kurzo-share did not report its port";
        port_ = child_->port();
    }

    void TearDown() override
    {
        if (child_ && child_->started()) {
            EXPECT_EQ(child_->stop(SIGTERM, 20s), 0);
        }
    }

    // Sends Request whole and reads until the service closes.
    std::string Exchange(const std::string &Request) const
    {
        const auto deadline = Clock::now() + Bound;
        Fd sock = Connect(port_);
        if (!sock || !SendAll(sock.get(), Request, deadline))
            return {};
        return ReadAll(sock.get(), deadline);
    }

    KurzoShareTest::TempDir dir_;
    std::unique_ptr<KurzoTest::ShareChild> child_;
    int port_ = 0;
};

} // namespace KurzoShareTest
