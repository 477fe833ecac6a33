// The store on its own: same link same code, code collisions, reopening.

#include "LinkStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <deque>

using namespace KurzoShare;

namespace {

std::unique_ptr<LinkStore> OpenStore(const std::filesystem::path &File, LinkStore::CodeSource Codes = {})
{
    auto opened = LinkStore::Open(File, std::move(Codes));
    if (auto *error = std::get_if<StoreError>(&opened)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

TEST(LinkStore, SameLinkKeepsItsCodeAndSurvivesReopening)
{
    KurzoShareTest::TempDir dir;
    const auto file = dir.path() / "sub" / "links.sqlite3";
    std::string code;
    {
        auto store = OpenStore(file);
        ASSERT_TRUE(store);
        const auto first = std::get<Shortened>(store->Shorten("https://example.com/a"));
        const auto again = std::get<Shortened>(store->Shorten("https://example.com/a"));
        EXPECT_TRUE(first.created);
        EXPECT_FALSE(again.created);
        EXPECT_EQ(first.code, again.code);
        code = first.code;
    }
    auto store = OpenStore(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(std::get<std::optional<std::string>>(store->Find(code)), "https://example.com/a");
    EXPECT_EQ(std::get<std::optional<std::string>>(store->Find("zzzzzzz")), std::nullopt);
    EXPECT_EQ(std::get<long long>(store->Count()), 1);
}

TEST(LinkStore, TakenCodeIsDrawnAgain)
{
    KurzoShareTest::TempDir dir;
    auto codes = std::make_shared<std::deque<std::string>>(
        std::deque<std::string>{"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB"});
    auto store = OpenStore(dir.path() / "links.sqlite3", [codes]() -> std::optional<std::string> {
        auto next = codes->front();
        codes->pop_front();
        return next;
    });
    ASSERT_TRUE(store);
    EXPECT_EQ(std::get<Shortened>(store->Shorten("https://example.com/1")).code, "AAAAAAA");
    EXPECT_EQ(std::get<Shortened>(store->Shorten("https://example.com/2")).code, "BBBBBBB");
    EXPECT_TRUE(codes->empty());
}

TEST(LinkStore, NoFreeCodeIsAnErrorAndStoresNothing)
{
    KurzoShareTest::TempDir dir;
    auto store = OpenStore(dir.path() / "links.sqlite3", [] { return std::optional<std::string>("AAAAAAA"); });
    ASSERT_TRUE(store);
    ASSERT_TRUE(std::holds_alternative<Shortened>(store->Shorten("https://example.com/1")));
    EXPECT_TRUE(std::holds_alternative<StoreError>(store->Shorten("https://example.com/2")));
    EXPECT_TRUE(std::holds_alternative<StoreError>(
        OpenStore(dir.path() / "links.sqlite3", [] { return std::optional<std::string>(); })
            ->Shorten("https://example.com/3")));
    EXPECT_EQ(std::get<long long>(store->Count()), 1);
}

TEST(LinkStore, UnwritableFileIsAnError)
{
    KurzoShareTest::TempDir dir;
    // A folder where the file should be.
    std::filesystem::create_directories(dir.path() / "links.sqlite3");
    EXPECT_TRUE(std::holds_alternative<StoreError>(LinkStore::Open(dir.path() / "links.sqlite3")));
}

} // namespace
