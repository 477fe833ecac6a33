#pragma once
// A fresh folder under $TMPDIR (or /tmp) for one test, removed with
// everything in it at the end of the scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace KurzoTest {

class TempDir {
public:
    TempDir()
    {
        const char *Base = std::getenv("TMPDIR");
        std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/kurzo-test-XXXXXX";
        if (!::mkdtemp(Pattern.data()))
            throw std::runtime_error("mkdtemp");
        path_ = Pattern;
    }
    ~TempDir()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(path_, Ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string filePath(std::string_view Name) const { return (path_ / std::string(Name)).string(); }

    // Writes Bytes to the file Name in this folder; gives its path.
    std::string write(std::string_view Name, std::string_view Bytes) const
    {
        const std::string Path = filePath(Name);
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        return Path;
    }

private:
    std::filesystem::path path_;
};

} // namespace KurzoTest

// The service's tests name it in their own namespace.
namespace KurzoShareTest {
using KurzoTest::TempDir;
} // namespace KurzoShareTest
