#pragma once
// A new database file is made readable by its owner alone before SQLite opens
// it: it holds password hashes and visit facts, and SQLite gives its WAL and
// journal the main file's mode. A file that is there already keeps its mode.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace KurzoShare {

inline std::string MakePrivateFile(const std::filesystem::path &File)
{
    const int fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EEXIST)
        return {};
    return "cannot create " + File.string() + ": " + std::strerror(errno);
}

} // namespace KurzoShare
