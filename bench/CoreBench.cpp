// The link service client's pure work on large inputs: encoding a long text,
// cutting a 16 MiB page whose marker is at its very end, and decoding 16 MiB
// of UTF-8 and of GB18030. Bytes per second are of the page's bytes.
//   kurzo_bench --write-inputs DIR   writes the decoding inputs, for iconv(1)

#include "GetLinks.h"
#include "LocaleText.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t PageBytes = 16 * 1024 * 1024;

// A line of a Chinese answer page: markup, ASCII and CJK text.
const std::u16string Line = (
    u"<li><a href=\"https://example.com/p?id=42&amp;q=kurzo\">短网址 Kurzo 把很长的链接变短</a>"
    u" — 2014 年 8 月, \"quoted\" text &amp; more</li>\n");

// Goes through UTF-8 in every case. A UTF-8 target returns that text as it is; any other target is
// converted by a single iconv call. A failed open or a failed call throws, and a buffer that fills
// before the input ends is one such failure.
std::string ToCodeset(const std::u16string &Text, const char *Codeset)
{
    struct Closer {
        void operator()(void *Cd) const { iconv_close(static_cast<iconv_t>(Cd)); }
    };
    const std::string Utf8 = GetLinks::ToUtf8(Text);
    if (std::strcmp(Codeset, "UTF-8") == 0)
        return Utf8;
    iconv_t Raw = iconv_open(Codeset, "UTF-8");
    if (Raw == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open");
    // The unique_ptr closes the iconv descriptor on each way out after it is opened, including the
    // throw below.
    std::unique_ptr<void, Closer> Cd(Raw);
    // Twice the UTF-8 length plus 16 bytes, so a 100-byte input gets a 216-byte buffer.
    std::string Out(static_cast<std::size_t>(Utf8.size()) * 2 + 16, '\0');
    // iconv takes a non-const char** and advances it past what it has read; the input bytes are
    // only read.
    char *In = const_cast<char *>(Utf8.data());
    size_t InLeft = static_cast<size_t>(Utf8.size());
    char *Dst = Out.data();
    size_t DstLeft = Out.size();
    if (iconv(Raw, &In, &InLeft, &Dst, &DstLeft) == static_cast<size_t>(-1))
        throw std::runtime_error("iconv");
    // DstLeft is the unused room, so the size minus it is exactly the bytes iconv wrote.
    Out.resize(Out.size() - DstLeft);
    return Out;
}

// The line in a codeset, repeated to exactly Size bytes (padded with spaces).
std::string RepeatTo(const std::string &Piece, std::size_t Size)
{
    std::string Out;
    Out.reserve(Size);
    // Only whole pieces fit. With a 150-byte piece and Size 400, two pieces make 300 bytes and 100
    // spaces follow.
    while (Out.size() + Piece.size() <= Size)
        Out += Piece;
    Out.append(Size - Out.size(), ' ');
    return Out;
}

// Built once on the first call and shared by the decoding benchmarks and WriteInputs, so the 16
// MiB page is not rebuilt per run.
const std::string &Utf8Page()
{
    static const std::string Bytes = RepeatTo(ToCodeset(Line, "UTF-8"), PageBytes);
    return Bytes;
}

const std::string &Gb18030Page()
{
    static const std::string Bytes = RepeatTo(ToCodeset(Line, "GB18030"), PageBytes);
    return Bytes;
}

void BM_UrlEncodeText(benchmark::State &State)
{
    std::u16string Text;
    // Grows to at least 1 Mi UTF-16 units; the emoji is a surrogate pair, two units each time.
    while (Text.size() < 1024 * 1024)
        Text += Line + u"😀 ";
    // Bytes are counted as the text's UTF-8 length, while items below are its UTF-16 units.
    const auto Utf8Bytes = static_cast<int64_t>(GetLinks::ToUtf8(Text).size());
    std::u16string Encoded;
    for (auto _ : State) {
        GetLinks::UrlEncodeText(Text, Encoded);
        benchmark::DoNotOptimize(Encoded.data());
    }
    State.SetBytesProcessed(State.iterations() * Utf8Bytes);
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_UrlEncodeText)->Unit(benchmark::kMillisecond);

void BM_CutShortUrl(benchmark::State &State)
{
    const std::string Tail = "<input type=\"hidden\" name=\"shorturl\" value=\"http://127.0.0.1/Zx9\"/>";
    // The page is cut short to leave exactly the tail's room, which may split a multi-byte UTF-8
    // sequence.
    std::string Bytes = Utf8Page().substr(0, PageBytes - Tail.size());
    // Keep the cut at a character boundary.
    while (!Bytes.empty() && (static_cast<unsigned char>(Bytes.back()) & 0xC0) == 0x80)
        Bytes.pop_back();
    // Spaces restore the length, so the page is exactly PageBytes with the marker in its last
    // bytes.
    Bytes.append(PageBytes - Tail.size() - Bytes.size(), ' ');
    Bytes += Tail;
    const std::u16string Page = GetLinks::FromUtf8(Bytes);
    std::u16string Candidate;
    // One untimed cut checks that the marker is found; if it is not, the benchmark is skipped
    // rather than timing a miss.
    GetLinks::CutShortUrl(Page, Candidate);
    if (Candidate != u"http://127.0.0.1/Zx9")
        State.SkipWithError("the candidate was not found");
    for (auto _ : State) {
        GetLinks::CutShortUrl(Page, Candidate);
        benchmark::DoNotOptimize(Candidate.data());
    }
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Bytes.size()));
    State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Page.size()));
}
BENCHMARK(BM_CutShortUrl)->Unit(benchmark::kMillisecond);

void DecodeBench(benchmark::State &State, const std::string &Bytes, const char *Codeset)
{
    // An untimed decode first; any U+FFFD in it is taken to mean the bytes did not decode as the
    // named codeset.
    if (GetLinks::DecodeBytes(Bytes, Codeset).find(u'\uFFFD') != std::u16string::npos)
        State.SkipWithError("the input did not decode cleanly");
    for (auto _ : State) {
        // The string is made inside the loop, so each iteration also pays for allocating and
        // freeing the result.
        std::u16string Text = GetLinks::DecodeBytes(Bytes, Codeset);
        benchmark::DoNotOptimize(Text.data());
    }
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Bytes.size()));
}

void BM_DecodeBytes_Utf8(benchmark::State &State) { DecodeBench(State, Utf8Page(), "UTF-8"); }
void BM_DecodeBytes_Gb18030(benchmark::State &State) { DecodeBench(State, Gb18030Page(), "GB18030"); }
BENCHMARK(BM_DecodeBytes_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBytes_Gb18030)->Unit(benchmark::kMillisecond);

bool WriteInputs(const std::string &Dir)
{
    // Pointers to the static pages keep the initializer list from copying two 16 MiB strings.
    for (const auto &[Name, Bytes] : {std::pair{"utf8.txt", &Utf8Page()}, std::pair{"gb18030.txt", &Gb18030Page()}}) {
        std::ofstream Out(Dir + "/" + Name, std::ios::binary);
        Out.write(Bytes->data(), static_cast<std::streamsize>(Bytes->size()));
        // A file that failed to open leaves the stream failed, so this one check also covers the
        // open.
        if (!Out)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before benchmark::Initialize, so this flag never reaches the library's argument
    // check.
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0)
        return WriteInputs(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
