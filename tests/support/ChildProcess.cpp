#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace KurzoTest {

ChildProcess::ChildProcess(const std::vector<std::string> &Argv)
{
    char Path[] = "/tmp/kurzo-child-XXXXXX";
    errFd_ = ::mkostemp(Path, O_CLOEXEC);
    if (errFd_ < 0)
        return;
    ::unlink(Path);
    std::vector<std::string> Copy = Argv;
    std::vector<char *> Args;
    for (auto &S : Copy)
        Args.push_back(S.data());
    Args.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, errFd_, 2);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, Args[0], &Actions, nullptr, Args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&Actions);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        stop(SIGKILL);
    if (errFd_ >= 0)
        ::close(errFd_);
}

std::optional<std::string> ChildProcess::waitForLine(const std::string &Needle,
                                                     std::chrono::milliseconds Bound)
{
    const auto Deadline = std::chrono::steady_clock::now() + Bound;
    for (;;) {
        for (size_t Nl; (Nl = pending_.find('\n')) != std::string::npos;) {
            const std::string Line = pending_.substr(0, Nl);
            pending_.erase(0, Nl + 1);
            if (const size_t At = Line.find(Needle); At != std::string::npos)
                return Line.substr(At + Needle.size());
        }
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0 || errFd_ < 0)
            return std::nullopt;
        char Buf[4096];
        const ssize_t N = ::pread(errFd_, Buf, sizeof Buf, readUpTo_);
        if (N < 0)
            return std::nullopt;
        if (N == 0) {
            ::poll(nullptr, 0, 20);
            continue;
        }
        readUpTo_ += N;
        pending_.append(Buf, static_cast<size_t>(N));
    }
}

int ChildProcess::stop(int Signal, std::chrono::milliseconds Bound)
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, Signal);
    const auto Deadline = std::chrono::steady_clock::now() + Bound;
    int Status = 0;
    pid_t Done = 0;
    while ((Done = ::waitpid(pid_, &Status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < Deadline)
        ::poll(nullptr, 0, 20);
    bool Killed = false;
    if (Done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &Status, 0);
        Killed = true;
    }
    pid_ = -1;
    if (Killed && Signal != SIGKILL)
        return TimedOut;
    if (WIFEXITED(Status))
        return WEXITSTATUS(Status);
    return 128 + WTERMSIG(Status);
}

std::string ChildProcess::errorText() const
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0; errFd_ >= 0;) {
        const ssize_t n = ::pread(errFd_, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

} // namespace KurzoTest
