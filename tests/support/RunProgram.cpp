#include "RunProgram.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace KurzoTest {

namespace {

std::string ReadAll(std::FILE *F)
{
    std::string S;
    std::rewind(F);
    char Buf[4096];
    size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0)
        S.append(Buf, N);
    return S;
}

} // namespace

ProgramResult RunProgram(const std::vector<std::string> &Argv,
                         const std::vector<std::pair<std::string, std::string>> &Env,
                         const std::optional<std::string> &Input)
{
    ProgramResult R;
    std::FILE *In = Input ? std::tmpfile() : nullptr;
    if (In) {
        std::fwrite(Input->data(), 1, Input->size(), In);
        std::fflush(In);
        std::rewind(In);
    }
    std::FILE *Out = std::tmpfile();
    std::FILE *Err = std::tmpfile();
    std::vector<std::string> EnvStrings;
    for (char **E = environ; *E; ++E)
        EnvStrings.emplace_back(*E);
    for (const auto &[K, V] : Env)
        EnvStrings.push_back(K + "=" + V);
    std::vector<char *> EnvP, ArgP;
    for (auto &S : EnvStrings)
        EnvP.push_back(S.data());
    EnvP.push_back(nullptr);
    std::vector<std::string> ArgCopy = Argv;
    for (auto &S : ArgCopy)
        ArgP.push_back(S.data());
    ArgP.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, fileno(Out), 1);
    posix_spawn_file_actions_adddup2(&Actions, fileno(Err), 2);
    if (In)
        posix_spawn_file_actions_adddup2(&Actions, fileno(In), 0);
    else
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t Pid = 0;
    const int Rc = posix_spawn(&Pid, ArgP[0], &Actions, nullptr, ArgP.data(), EnvP.data());
    posix_spawn_file_actions_destroy(&Actions);
    if (Rc == 0) {
        int Status = 0;
        while (waitpid(Pid, &Status, 0) < 0) {
        }
        if (WIFEXITED(Status))
            R.exitCode = WEXITSTATUS(Status);
    }
    R.out = ReadAll(Out);
    R.err = ReadAll(Err);
    std::fclose(Out);
    std::fclose(Err);
    if (In)
        std::fclose(In);
    return R;
}

} // namespace KurzoTest
