// Reading the JSON API's write token from its own file: owner-only, a plain
// file (a FIFO or a device would hang or feed us anything), first line only.
#include "ServiceSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GetLinks {

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr std::size_t MaxTokenFileBytes = 4096;
constexpr std::size_t MinTokenBytes = 16;

std::string Expanded(const std::string &File)
{
    if (File.starts_with("~/")) {
        if (const char *Home = std::getenv("HOME"); Home && *Home)
            return std::string(Home) + File.substr(1);
    }
    return File;
}

// Why a file can't be opened, in Chinese for the common causes.
std::string OpenFailure(int Error)
{
    switch (Error) {
    case ENOENT:
        return "文件不存在";
    case EACCES:
        return "没有读取它的权限";
    case ENOTDIR:
        return "路径中有一段不是文件夹";
    default:
        return std::strerror(Error);
    }
}

} // namespace

bool IsTokenFilePath(std::string_view Text)
{
    return (Text.starts_with('/') || Text.starts_with("~/")) && Text.size() <= 4096 &&
           std::none_of(Text.begin(), Text.end(), [](char C) {
               return static_cast<unsigned char>(C) < 0x20 || C == 0x7F;
           });
}

ApiTokenRead ReadApiToken(const std::string &File)
{
    ApiTokenRead Read;
    const std::string Name = "API 令牌文件 " + Shown(File);
    if (File.empty()) {
        Read.problem = "没有设置 API 令牌文件（ApiTokenFile）。";
        return Read;
    }
    const std::string Path = Expanded(File);
    FileDescriptor In{::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (In.fd < 0) {
        Read.problem = Name + " 无法打开：" + OpenFailure(errno) + "。";
        return Read;
    }
    struct stat About {};
    if (::fstat(In.fd, &About) != 0 || !S_ISREG(About.st_mode)) {
        Read.problem = Name + " 不是普通文件。";
        return Read;
    }
    if (About.st_uid != ::geteuid() || (About.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char Mode[8];
        std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(About.st_mode & 07777));
        Read.problem = Name + " 须只属于你且只有你能读（现在的权限是 " + Mode +
                       "）；请用 chmod 600 改过再试。";
        return Read;
    }
    std::string Text(MaxTokenFileBytes, '\0');
    std::size_t Got = 0;
    while (Got < Text.size()) {
        const ssize_t N = ::read(In.fd, Text.data() + Got, Text.size() - Got);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        Got += static_cast<std::size_t>(N);
    }
    Text.resize(Got);
    std::string Token = Text.substr(0, Text.find('\n'));
    while (!Token.empty() && (Token.back() == '\r' || Token.back() == ' ' || Token.back() == '\t'))
        Token.pop_back();
    // Printable ASCII only: the token goes into a header line as it is.
    const bool Printable = std::all_of(Token.begin(), Token.end(), [](char C) { return C > 0x20 && C < 0x7F; });
    if (Token.size() < MinTokenBytes || !Printable) {
        Read.problem = Name + " 的第一行须是至少 16 个可打印的 ASCII 字符（不含空格）。";
        return Read;
    }
    Read.token = std::move(Token);
    return Read;
}

} // namespace GetLinks
