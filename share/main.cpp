// kurzo-share: the local share service. Flags are read here; the service
// itself lives in ShareServer.

#include "ShareServer.h"

#include <kurzo/Defaults.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int UsageExit = 2;

bool IsLowerHex(std::string_view Text, std::size_t Size)
{
    return Text.size() == Size && Text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsDigits(std::string_view Text, std::size_t Size)
{
    return Text.size() == Size && Text.find_first_not_of("0123456789") == std::string_view::npos;
}

void PrintHelp(std::FILE *Out)
{
    std::fprintf(Out,
        "Usage: kurzo-share [OPTION]...\n"
        "Kurzo's local share service: answers the client's share requests with short\n"
        "links, redirects short links, and serves the update and humour pages.\n"
        "\n"
        "  --listen HOST:PORT      address to listen on (default 127.0.0.1:8731;\n"
        "                          port 0 picks a free one)\n"
        "  --db PATH               SQLite file of the links (default\n"
        "                          $XDG_DATA_HOME/kurzo/links.sqlite3)\n"
        "  --public HOST:PORT      host written into short links (default the\n"
        "                          listen address)\n"
        "  --app-key KEY           accepted app key, 32 lower-case hex digits;\n"
        "                          repeatable (default the client's built-in key)\n"
        "  --anti-forgery DIGITS   accepted g_tk value, 4 digits (default the\n"
        "                          client's built-in value)\n"
        "  --latest-version TEXT   version the update page calls the latest\n"
        "                          (default %s)\n"
        "  --help                  show this help\n"
        "\n"
        "Logs one line per request to standard error. Stops on SIGINT or SIGTERM.\n",
        KurzoShare::DefaultLatestVersion);
}

[[noreturn]] void Usage(const std::string &Message)
{
    std::fprintf(stderr, "kurzo-share: %s\nTry 'kurzo-share --help'.\n", Message.c_str());
    std::exit(UsageExit);
}

std::filesystem::path DefaultDb()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            Usage("no XDG_DATA_HOME or HOME to put the database in; give --db PATH");
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "kurzo" / "links.sqlite3";
}

KurzoShare::ShareConfig ParseArgs(int Argc, char **Argv)
{
    KurzoShare::ShareConfig config;
    std::vector<std::string> keys;
    std::string antiForgery = std::string(Kurzo::Defaults::ShareAntiForgeryValue);
    bool haveDb = false;

    for (int i = 1; i < Argc; ++i) {
        std::string_view arg = Argv[i];
        std::string value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const auto takeValue = [&]() -> std::string {
            if (inlineValue)
                return value;
            if (i + 1 >= Argc)
                Usage(std::string(arg) + " needs a value");
            return Argv[++i];
        };

        if (arg == "--help" || arg == "-h") {
            PrintHelp(stdout);
            std::exit(0);
        } else if (arg == "--listen") {
            const std::string text = takeValue();
            auto parsed = KurzoShare::ParseHostPort(text, true);
            if (!parsed)
                Usage("--listen wants HOST:PORT, e.g. 127.0.0.1:8731, not '" + text + "'");
            config.listen = *parsed;
        } else if (arg == "--public") {
            const std::string text = takeValue();
            auto parsed = KurzoShare::ParseHostPort(text, false);
            if (!parsed)
                Usage("--public wants HOST:PORT with a port above 0, not '" + text + "'");
            config.publicHost = *parsed;
        } else if (arg == "--db") {
            config.db = takeValue();
            if (config.db.empty())
                Usage("--db wants a file path");
            haveDb = true;
        } else if (arg == "--app-key") {
            const std::string text = takeValue();
            if (!IsLowerHex(text, 32))
                Usage("--app-key wants 32 lower-case hexadecimal digits, not '" + text + "'");
            keys.push_back(text);
        } else if (arg == "--anti-forgery") {
            antiForgery = takeValue();
            if (!IsDigits(antiForgery, 4))
                Usage("--anti-forgery wants 4 decimal digits, not '" + antiForgery + "'");
        } else if (arg == "--latest-version") {
            config.latestVersion = takeValue();
            if (config.latestVersion.empty())
                Usage("--latest-version wants a version text");
        } else {
            Usage("unknown option '" + std::string(Argv[i]) + "'");
        }
    }
    if (keys.empty())
        keys.push_back(std::string(Kurzo::Defaults::ShareAppKey));
    config.appKeys = std::move(keys);
    config.antiForgery = std::move(antiForgery);
    if (!haveDb)
        config.db = DefaultDb();
    return config;
}

} // namespace

int main(int argc, char **argv)
{
    KurzoShare::ShareConfig config = ParseArgs(argc, argv);

    // Signals are taken by sigwait on this thread only; every thread started
    // from here on inherits the blocked mask.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGUSR1);  // the serving thread ended on its own
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    auto created = KurzoShare::ShareServer::Create(config);
    if (const auto *error = std::get_if<std::string>(&created)) {
        std::fprintf(stderr, "kurzo-share: %s\n", error->c_str());
        return 1;
    }
    auto &server = *std::get<0>(created);
    const KurzoShare::HostPort bound{config.listen.host, server.Port()};
    if (!KurzoShare::IsLocalHostName(bound.host))
        std::fprintf(stderr, "kurzo-share: warning: listening beyond this machine on %s\n",
                     bound.ToString().c_str());
    std::fprintf(stderr, "kurzo-share: listening on %s\n", bound.ToString().c_str());
    std::fprintf(stderr, "kurzo-share: short links http://%s/CODE, database %s\n",
                 server.PublicHost().ToString().c_str(), config.db.c_str());
    std::fflush(stderr);

    bool served = true;
    std::thread serving([&] {
        served = server.Run();
        kill(getpid(), SIGUSR1);
    });

    int signal = 0;
    while (sigwait(&waited, &signal) != 0) {
    }
    if (signal != SIGUSR1) {
        std::fprintf(stderr, "kurzo-share: stopping on %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        server.Stop();
    }
    serving.join();
    if (!served) {
        std::fprintf(stderr, "kurzo-share: serving failed\n");
        return 1;
    }
    std::fprintf(stderr, "kurzo-share: stopped\n");
    return 0;
}
