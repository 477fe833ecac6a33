/*
 * Loads the API's write token from a file and checks Authorization headers against it. Load reads
 * a bounded prefix through ReadSecretFile, which refuses anything but a regular file that group
 * and others cannot access. FromText then keeps the trimmed first line if its length and
 * characters pass. Accepts matches the bearer scheme in any case and compares the rest with
 * ConstantTimeEqual.
 */
#include "web/secrets/ApiToken.h"

#include "request/Trim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace KurzoShare::Web {
namespace {

constexpr std::size_t MinTokenBytes = 16;
constexpr std::size_t MaxTokenBytes = 4096;

// Closes the descriptor once, on every return of ReadSecretFile; a failed open's -1 is kept and
// never closed.
class FileHandle {
public:
    explicit FileHandle(int Fd) : fd_(Fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The file's first bytes, or why it may not hold a token. Non-blocking, so
// that a FIFO given by mistake is refused at once instead of waiting for a
// writer; a symlink is followed, as a secret store's mounts use them.
std::variant<std::string, std::string> ReadSecretFile(const std::string &File, std::size_t Bytes)
{
    using Failure = std::variant<std::string, std::string>;
    // Both alternatives are strings, so the index says which: 0 holds the text, 1 the reason.
    const auto failed = [&](std::string Why) { return Failure(std::in_place_index<1>, std::move(Why)); };
    FileHandle fd(::open(File.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return failed("cannot read the API token file " + File + ": " + std::strerror(errno));
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, whatever the path names
    // afterwards.
    if (::fstat(fd.get(), &info) != 0)
        return failed("cannot read the API token file " + File + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failed("the API token file " + File + " is not a regular file");
    // Any group or other bit refuses it: 0600 and 0400 pass, 0640 does not.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return failed("the API token file " + File + " may be read or changed by other users; run chmod 600 " + File);
    std::string text(Bytes, '\0');
    std::size_t got = 0;
    // read may return fewer bytes than asked, so this loops to Bytes, end of file or an error,
    // retrying EINTR.
    while (got < Bytes) {
        const ssize_t n = ::read(fd.get(), text.data() + got, Bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed("cannot read the API token file " + File + ": " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return Failure(std::in_place_index<0>, std::move(text));
}

} // namespace

bool ConstantTimeEqual(std::string_view A, std::string_view B)
{
    // Every byte of the longer one is looked at, whatever differs first.
    const std::size_t size = std::max(A.size(), B.size());
    // Different lengths start diff at 1, and missing bytes count as 0. So "abc" against "abc"
    // followed by a NUL byte compares equal byte by byte, yet still differs.
    unsigned char diff = A.size() == B.size() ? 0 : 1;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char a = i < A.size() ? static_cast<unsigned char>(A[i]) : 0;
        const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
        diff |= static_cast<unsigned char>(a ^ b);
    }
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char result = diff;
    return result == 0;
}

std::variant<ApiToken, std::string> ApiToken::FromText(std::string_view Text)
{
    const std::size_t lineEnd = Text.find('\n');
    const std::string_view token = Trim(Text.substr(0, lineEnd), Blanks);
    if (token.size() < MinTokenBytes || token.size() > MaxTokenBytes)
        return std::string("the token must be 16 to 4096 characters on the first line");
    // Bytes above 0x7e fail whether char is signed or not, and so do control characters and the
    // space.
    if (!std::all_of(token.begin(), token.end(), [](char C) { return C > ' ' && C < 0x7f; }))
        return std::string("the token must be printable ASCII without spaces");
    return ApiToken(std::string(token));
}

std::variant<ApiToken, std::string> ApiToken::Load(const std::filesystem::path &File)
{
    // Two bytes past the maximum, so an overlong first line still reads as too long: a
    // 5000-character line arrives as 4098 characters and is refused.
    auto read = ReadSecretFile(File.string(), MaxTokenBytes + 2);
    if (read.index() == 1)
        return std::get<1>(read);
    auto made = FromText(std::get<0>(read));
    if (auto *error = std::get_if<std::string>(&made))
        return "API token file " + File.string() + ": " + *error;
    return made;
}

bool ApiToken::Accepts(std::string_view Authorization) const
{
    constexpr std::string_view scheme = "bearer ";
    // "Bearer " with nothing after it is refused here; the scheme's letters are then lower-cased
    // and compared one by one.
    if (Authorization.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(Authorization[i])) != scheme[i])
            return false;
    return ConstantTimeEqual(Trim(Authorization.substr(scheme.size()), Blanks), token_);
}

} // namespace KurzoShare::Web

