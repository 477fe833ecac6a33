// QR codes are read back by a real decoder (zbarimg), and the SVG path is
// turned back into modules to show it draws exactly the matrix.

#include "web/qr/QrCode.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace KurzoShare::Web;

namespace {

// Reads the SVG back as a grid of dark modules: each path run "M x y h n v1 h -n z" is a strip one
// module high and n long, and the margin of 4 modules the SVG draws on each side is taken off. For
// example, "M6 9h3v1h-3z" sets columns 2 to 4 of row 5.
std::vector<std::uint8_t> ModulesOfSvg(const std::string &Svg, int Width)
{
    std::vector<std::uint8_t> dark(static_cast<std::size_t>(Width * Width), 0);
    const std::regex run("M(\\d+) (\\d+)h(\\d+)v1h-(\\d+)z");
    for (auto it = std::sregex_iterator(Svg.begin(), Svg.end(), run); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]) - 4, y = std::stoi((*it)[2]) - 4, n = std::stoi((*it)[3]);
        // The strip's way back must be as long as its way out, or it is not a closed rectangle of
        // whole modules.
        EXPECT_EQ(n, std::stoi((*it)[4]));
        for (int i = 0; i < n; ++i) {
            // A strip that reaches outside the matrix fails the test.
            EXPECT_TRUE(x + i >= 0 && x + i < Width && y >= 0 && y < Width);
            dark[static_cast<std::size_t>(y * Width + x + i)] = 1;
        }
    }
    // Modules no strip covers stay 0, so comparing with the matrix shows both extra and missing
    // dark modules.
    return dark;
}

} // namespace

TEST(QrCode, DecodesBackToTheText)
{
    KurzoShareTest::TempDir dir;
    // The texts are a plain URL, non-ASCII text with characters that HTML treats as special, and
    // 600 bytes that need a larger version.
    for (const std::string &text : std::vector<std::string>{"http://127.0.0.1:8731/Ab3dE5g", "https://短.example/路径?q=一&x=<\"'>",
                                   std::string(600, 'x')}) {
        SCOPED_TRACE(text);
        const auto matrix = EncodeQr(text);
        ASSERT_TRUE(matrix.has_value());
        ASSERT_EQ(matrix->dark.size(), static_cast<std::size_t>(matrix->width * matrix->width));

        const std::string svg = QrSvg(*matrix);
        EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
        // A size of its own, that of the PNG, beside the viewBox.
        const std::string pixels = std::to_string((matrix->width + 8) * 8);
        // The PNG's size is the matrix plus its two margins of 4, at 8 pixels a module: a width of
        // 25 gives (25 + 8) * 8 = 264.
        EXPECT_NE(svg.find(" width=\"" + pixels + "\" height=\"" + pixels + "\" viewBox="), std::string::npos) << svg.substr(0, 200);
        EXPECT_EQ(ModulesOfSvg(svg, matrix->width), matrix->dark);

        const auto png = QrPng(*matrix);
        ASSERT_TRUE(png.has_value());
        ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
        const auto file = dir.path() / "qr.png";
        std::ofstream(file, std::ios::binary) << *png;
        // With --raw, zbarimg prints only the decoded text and then a newline, which is why the
        // expected output ends in "\n".
        const auto decoded = KurzoTest::RunProgram({ZBARIMG, "--quiet", "--raw", file.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(decoded.out, text + "\n");
    }
}

TEST(QrCode, RefusesWhatNoCodeHolds)
{
    // Empty text and text with a NUL byte in it get no code.
    EXPECT_FALSE(EncodeQr("").has_value());
    EXPECT_FALSE(EncodeQr(std::string("a\0b", 3)).has_value());
    // Version 40 at level M holds 2,331 bytes.
    EXPECT_FALSE(EncodeQr(std::string(3000, 'x')).has_value());
    // A default-constructed matrix gets no PNG.
    EXPECT_FALSE(QrPng(QrMatrix{}).has_value());
}
