#include "admin/Commands.h"

#include "admin/ImportCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace KurzoShare::Admin {

int UserCommand(const Args &Rest);
int KeyCommand(const Args &Rest);
int WebhookCommand(const Args &Rest);

const std::vector<Command> &Commands()
{
    static const std::vector<Command> table = {
        {"user", "accounts: add, list, remove, password", UserCommand},
        {"key", "API keys: create, list, revoke", KeyCommand},
        {"webhook", "webhook endpoints: add, list, remove", WebhookCommand},
        {"import", "copy the links of a CSV, NDJSON or SQLite file in", ImportCommand},
    };
    return table;
}

std::optional<int> RunCommand(int Argc, char **Argv)
{
    if (Argc < 2 || Argv[1][0] == '-')
        return std::nullopt;
    const std::string_view word = Argv[1];
    for (const auto &command : Commands())
        if (command.word == word) {
            Args rest(Argv + 2, Argv + Argc);
            return command.run(rest);
        }
    return std::nullopt;
}

std::string CommandsHelp()
{
    std::string text;
    for (const auto &command : Commands()) {
        std::string line = "  " + std::string(command.word);
        line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
        text += line + std::string(command.summary) + "\n";
    }
    return text.empty() ? text : "Commands:\n" + text + "\n";
}

std::optional<std::string> DefaultDbLocation()
{
    // A store named in the environment: a postgresql:// URI there, with its
    // password, is not on the command line for every user to read.
    if (const char *named = std::getenv("KURZO_DB"); named != nullptr && named[0] != '\0')
        return std::string(named);
    const char *data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return (base / "kurzo" / "links.sqlite3").string();
}

std::optional<std::string> TakeDb(Args &Rest, std::string &Error)
{
    for (std::size_t i = 0; i < Rest.size(); ++i) {
        const std::string_view arg = Rest[i];
        std::optional<std::string> value;
        std::size_t taken = 1;
        if (arg == "--db") {
            if (i + 1 == Rest.size()) {
                Error = "--db wants the SQLite file or postgresql:// URI of the store";
                return std::nullopt;
            }
            value = std::string(Rest[i + 1]);
            taken = 2;
        } else if (arg.starts_with("--db=")) {
            value = std::string(arg.substr(5));
        } else {
            continue;
        }
        Rest.erase(Rest.begin() + static_cast<std::ptrdiff_t>(i),
                   Rest.begin() + static_cast<std::ptrdiff_t>(i + taken));
        if (value->empty())
            Error = "--db wants the SQLite file or postgresql:// URI of the store";
        return value->empty() ? std::nullopt : value;
    }
    auto fallback = DefaultDbLocation();
    if (!fallback)
        Error = "no XDG_DATA_HOME or HOME to put the database in; give --db PATH";
    return fallback;
}

} // namespace KurzoShare::Admin
