#pragma once
// The service's commands beside serving, as "kurzo-share WORD ...": accounts,
// API keys, import. Each command lives in a file of its own and has one line in
// the table of Commands.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Admin {

// A command's arguments after its word ("user add bob" gets {"add", "bob"}).
using Args = std::vector<std::string_view>;
// Returns the exit status: 0 done, 1 failed, 2 bad usage.
using CommandMain = int (*)(const Args &);

struct Command {
    std::string_view word;
    std::string_view summary; // one line for --help
    CommandMain run;
};

// The commands, for dispatch and for the help text.
const std::vector<Command> &Commands();

// Runs the command Argv[1] names; nullopt when Argv[1] is no command word (then the service serves).
std::optional<int> RunCommand(int Argc, char **Argv);

// The lines "Commands:" of --help, empty when there are none.
std::string CommandsHelp();

// The store a command works on: "--db PATH|URI" taken out of Rest when given, else
// DefaultDbLocation; nullopt with Error set when neither is there.
std::optional<std::string> TakeDb(Args &Rest, std::string &Error);
// $KURZO_DB when set, else the default SQLite file ($XDG_DATA_HOME/kurzo/links.sqlite3).
std::optional<std::string> DefaultDbLocation();

} // namespace KurzoShare::Admin
