// The cache of rendered QR codes: drawn once, bounded in bytes, least
// recently used out first.

#include "web/qr/QrCache.h"

#include <gtest/gtest.h>

using namespace KurzoShare::Web;

namespace {

QrCache::Render Draw(std::string Image, int &Calls)
{
    return [Image = std::move(Image), &Calls]() -> std::optional<std::string> {
        ++Calls;
        return Image;
    };
}

} // namespace

TEST(QrCache, DrawsEachImageOnce)
{
    QrCache cache(1000);
    int calls = 0;
    const auto first = cache.Get("abc", QrKind::Png, Draw("png-of-abc", calls));
    const auto again = cache.Get("abc", QrKind::Png, Draw("other", calls));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(**again, "png-of-abc");
    EXPECT_EQ(first->get(), again->get());
    // The SVG of the same code is another image.
    EXPECT_EQ(**cache.Get("abc", QrKind::Svg, Draw("svg-of-abc", calls)), "svg-of-abc");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.Renders(), 2u);
    // A failed drawing is not kept.
    const QrCache::Render fails = [&]() -> std::optional<std::string> { ++calls; return std::nullopt; };
    EXPECT_FALSE(cache.Get("bad", QrKind::Png, fails));
    EXPECT_FALSE(cache.Get("bad", QrKind::Png, fails));
    EXPECT_EQ(calls, 4);
}

TEST(QrCache, BoundedInBytesLeastRecentlyUsedFirst)
{
    QrCache cache(110);  // room for four images of 20 bytes and their 6-byte keys
    int calls = 0;
    for (const char *code : {"c1", "c2", "c3", "c4"})
        cache.Get(code, QrKind::Svg, Draw(std::string(20, 'x'), calls));
    EXPECT_EQ(calls, 4);
    cache.Get("c1", QrKind::Svg, Draw("", calls));  // c1 used again: c2 is now the oldest
    EXPECT_EQ(calls, 4);
    cache.Get("c5", QrKind::Svg, Draw(std::string(20, 'y'), calls));
    EXPECT_LE(cache.Bytes(), 110u);
    cache.Get("c1", QrKind::Svg, Draw("", calls));
    EXPECT_EQ(calls, 5) << "c1 was kept";
    cache.Get("c2", QrKind::Svg, Draw(std::string(20, 'z'), calls));
    EXPECT_EQ(calls, 6) << "c2 went first";
    // An image larger than the whole bound is given out, never kept.
    EXPECT_EQ((*cache.Get("big", QrKind::Png, Draw(std::string(500, 'b'), calls)))->size(), 500u);
    EXPECT_LE(cache.Bytes(), 110u);
    cache.Get("big", QrKind::Png, Draw(std::string(500, 'b'), calls));
    EXPECT_EQ(calls, 8);
}
