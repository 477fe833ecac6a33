#pragma once
// Runs a program to its end with extra environment variables, collecting
// its exit status, standard output and standard error.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KurzoTest {

struct ProgramResult {
    int exitCode = -1; // -1 when it could not run or was killed
    std::string out;
    std::string err;
};

// Input, when given, is the program's standard input (else /dev/null).
ProgramResult RunProgram(const std::vector<std::string> &Argv,
                         const std::vector<std::pair<std::string, std::string>> &Env = {},
                         const std::optional<std::string> &Input = std::nullopt);

} // namespace KurzoTest
