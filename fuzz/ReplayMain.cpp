// Runs a fuzz target over files and folders of inputs without libFuzzer, so
// the ordinary build replays the seed corpus (and every kept crash) as a test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

bool Replay(const std::filesystem::path &File)
{
    std::ifstream In(File, std::ios::binary);
    if (!In)
        return false;
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A copy of exactly Size bytes, so reads past the end show under ASan.
    std::vector<uint8_t> Input(Bytes.begin(), Bytes.end());
    LLVMFuzzerTestOneInput(Input.empty() ? nullptr : Input.data(), Input.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> Files;
    for (int I = 1; I < argc; ++I) {
        const std::filesystem::path Arg(argv[I]);
        std::error_code Ec;
        if (std::filesystem::is_directory(Arg, Ec)) {
            for (const auto &Entry : std::filesystem::directory_iterator(Arg))
                if (Entry.is_regular_file())
                    Files.push_back(Entry.path());
        } else {
            Files.push_back(Arg);
        }
    }
    std::sort(Files.begin(), Files.end());
    std::size_t Done = 0;
    for (const auto &File : Files) {
        if (!Replay(File)) {
            std::fprintf(stderr, "replay: cannot read %s\n", File.c_str());
            return 2;
        }
        ++Done;
    }
    std::printf("replayed %zu inputs\n", Done);
    // An empty corpus would make the test pass while checking nothing.
    return Done > 0 ? 0 : 1;
}
