// kurzo-share: the local share service. Flags are read here; the service
// itself lives in ShareServer.

#include "admin/Commands.h"
#include "admin/HiddenPassword.h"
#include "admin/ImportCommand.h"
#include "store/ImportLinks.h"
#include "request/Printable.h"
#include "request/ShareRequest.h"
#include "service/ShareServer.h"

#include "kurzo/Defaults.h"
#include "kurzo/Version.h"

#include <boost/asio/ip/address.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>


namespace {

// Every bad flag passes through Usage, which exits with this value, matching exit status 2 in the
// help.
constexpr int UsageExit = 2;

// Laid out for help2man, which makes the manual page from it: paragraphs,
// then "Options:" with each description at column 26 (or on the next line).
void PrintHelp(std::FILE *Out)
{
    // The arguments fill the %s and %d slots in order: the commands help, the listen host and
    // port, the latest version, then the web and webhook flag help joined together. The
    // temporaries' c_str pointers stay valid until the call returns.
    std::fprintf(Out,
        "Usage: kurzo-share [OPTION]...\n"
        "  or:  kurzo-share COMMAND [ARG]...\n"
        "Kurzo's link service: answers the share requests of kurzo and kurzo-cli\n"
        "with short links, keeps the links, redirects each short link to its long\n"
        "link, and serves the home page, the JSON API, the update page, /fun and\n"
        "/healthz.\n"
        "\n"
        "Logs one line per request. Stops on SIGINT or SIGTERM; every answered link\n"
        "is saved by then.\n"
        "\n"
        "%s"
        "Options:\n"
        "  --listen HOST:PORT      numeric address to listen on (default %s:%d;\n"
        "                          port 0 picks a free one); a socket handed over\n"
        "                          by systemd socket activation takes its place\n"
        "  --db PATH|URI           SQLite file of the links (default $KURZO_DB,\n"
        "                          else $XDG_DATA_HOME/kurzo/links.sqlite3), or a\n"
        "                          postgresql:// URI of a database that several\n"
        "                          instances share; its password from PGPASSWORD\n"
        "                          or ~/.pgpass rather than the URI, which others\n"
        "                          can read on the command line\n"
        "  --import-from FILE      copy every link of the SQLite FILE into the --db\n"
        "                          store, keeping the codes, and exit (as the\n"
        "                          import command)\n"
        "  --public HOST:PORT      host written into short links (default the\n"
        "                          listen address)\n"
        "  --app-key KEY           accepted app key, 32 lower-case hex digits;\n"
        "                          repeatable (default the client's built-in key)\n"
        "  --anti-forgery DIGITS   accepted g_tk value, 4 digits (default the\n"
        "                          client's built-in value)\n"
        "  --latest-version TEXT   version the update page calls the latest\n"
        "                          (default %s)\n"
        "  --threads N             threads serving requests (default one per core)\n"
        "  --cache-mib N           bound of the found-code cache in MiB (default 64)\n"
        "  --max-connections N     open connections at most (default 20000, and what\n"
        "                          the descriptor limit allows); past it a waiting\n"
        "                          one of the address holding the most is closed\n"
        "  --max-connections-per-address N\n"
        "                          open connections one client address may hold\n"
        "                          (default 256; loopback is not held to it unless\n"
        "                          --limit-loopback, no address is with\n"
        "                          --trust-forwarded-for)\n"
        "  --log FILE              request log file, kept under 8 MiB plus one older\n"
        "                          FILE.1 (default: standard error); off for none\n"
        "%s"
        "  -h, --help              show this help and exit\n"
        "  --version               show the version and exit\n"
        "\n"
        "An option's value may also follow it after '=', as in --threads=4.\n"
        "\n"
        "Exit status:\n"
        "  0  stopped on SIGINT or SIGTERM, or every link imported\n"
        "  1  the store could not be opened, the address could not be bound, or\n"
        "     serving failed\n"
        "  2  bad usage\n",
        KurzoShare::Admin::CommandsHelp().c_str(), std::string(Kurzo::Defaults::ListenHost).c_str(), Kurzo::Defaults::ListenPort,
        std::string(Kurzo::Defaults::SoftVersion).c_str(), (std::string(KurzoShare::Web::WebFlagsHelp()) + std::string(KurzoShare::Events::HookFlagsHelp())).c_str());
}

[[noreturn]] void Usage(const std::string &Message)
{
    // This never returns: every parsing error ends the process here with status 2.
    std::fprintf(stderr, "kurzo-share: %s\nTry 'kurzo-share --help'.\n", Message.c_str());
    std::exit(UsageExit);
}

std::string DefaultDb()
{
    // This is reached only without --db, so a missing home directory matters only then.
    auto location = KurzoShare::Admin::DefaultDbLocation();
    if (!location)
        Usage("no XDG_DATA_HOME or HOME to put the database in; give --db PATH");
    return *location;
}

std::size_t Count(std::string_view Flag, std::string_view Text, std::size_t Max)
{
    std::size_t value = 0;
    // Unsigned parsing refuses a leading minus as well as trailing text, so "0", "-1", "4x" or a
    // value above Max all end in Usage.
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size() || value < 1 || value > Max)
        Usage(std::string(Flag) + " wants a whole number from 1 to " + std::to_string(Max) + ", not '" +
              std::string(Text) + "'");
    return value;
}

KurzoShare::ShareConfig ParseArgs(int Argc, char **Argv, std::string &ImportFrom)
{
    KurzoShare::ShareConfig config;
    std::vector<std::string> keys;
    std::string antiForgery{Kurzo::Defaults::ShareAntiForgeryValue};
    bool haveDb = false;

    for (int i = 1; i < Argc; ++i) {
        std::string_view arg = Argv[i];
        std::string value;
        bool inlineValue = false;
        // Only long options split at '='. "--threads=4" gives arg "--threads" and value "4", while
        // "-h=1" stays whole and is reported as unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // takeValue consumes the next argument by advancing i, so the loop skips it. With an
        // inline value nothing is consumed, and an empty inline value is passed on as it is.
        const auto takeValue = [&]() -> std::string {
            if (inlineValue)
                return value;
            if (i + 1 >= Argc)
                Usage(std::string(arg) + " needs a value");
            return Argv[++i];
        };

        // These are handled when reached, so a bad option before them has already exited with
        // status 2.
        if (arg == "--help" || arg == "-h") {
            PrintHelp(stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("kurzo-share %s (Kurzo %s)\n", std::string(Kurzo::Version::Package).c_str(),
                        std::string(Kurzo::Defaults::SoftVersion).c_str());
            std::exit(0);
        } else if (arg == "--listen") {
            const std::string text = takeValue();
            // --listen passes true and --public false; going by the two messages, only --public
            // requires a port above 0.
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
            // An empty "--db=" is refused here rather than falling back to the default location.
            if (config.db.empty())
                Usage("--db wants a file path");
            haveDb = true;
        } else if (arg == "--import-from") {
            ImportFrom = takeValue();
            if (ImportFrom.empty())
                Usage("--import-from wants the SQLite file to copy the links from");
        } else if (arg == "--app-key") {
            const std::string text = takeValue();
            if (!KurzoShare::IsAppKey(text))
                Usage("--app-key wants 32 lower-case hexadecimal digits");
            // Repeated --app-key flags accumulate; if none is given, the built-in key is used
            // after the loop.
            keys.push_back(text);
        } else if (arg == "--anti-forgery") {
            // The value is kept in a local that starts from the built-in value and is stored in
            // config only after the loop.
            antiForgery = takeValue();
            if (!KurzoShare::IsAntiForgeryValue(antiForgery))
                Usage("--anti-forgery wants 4 decimal digits, not '" + KurzoShare::Printable(antiForgery) + "'");
        } else if (arg == "--latest-version") {
            config.latestVersion = takeValue();
            if (config.latestVersion.empty())
                Usage("--latest-version wants a version text");
        } else if (arg == "--threads") {
            // Each count has its own upper bound: 1024 threads, and 1 << 20 for connections and
            // for the cache.
            config.threads = Count(arg, takeValue(), 1024);
        } else if (arg == "--max-connections") {
            config.maxConnections = Count(arg, takeValue(), 1 << 20);
        } else if (arg == "--max-connections-per-address") {
            config.maxConnectionsPerAddress = Count(arg, takeValue(), 1 << 20);
        } else if (arg == "--cache-mib") {
            // The count is in MiB and shifted into bytes: 64 gives 64 << 20, which is 67108864.
            config.cacheBytes = Count(arg, takeValue(), 1 << 20) << 20;
        } else if (arg == "--log") {
            config.logFile = takeValue();
            if (config.logFile.empty())
                Usage("--log wants a file path");
            // "off" is a keyword, not a path: it clears both the file name and the log callback.
            if (config.logFile == "off") {  // the proxy in front logs
                config.logFile.clear();
                config.log = nullptr;
            }
        } else if (std::string error; KurzoShare::Web::ParseWebFlag(arg, takeValue, config.web, error)) {
            if (!error.empty())
                Usage(KurzoShare::Printable(error));
        } else if (std::string error; KurzoShare::Events::ParseHookFlag(arg, takeValue, config.hooks, error)) {
            if (!error.empty())
                Usage(KurzoShare::Printable(error));
        } else {
            // Argv[i] is shown whole, including any inline value, through Printable.
            Usage("unknown option '" + KurzoShare::Printable(Argv[i]) + "'");
        }
    }
    if (keys.empty())
        keys.emplace_back(Kurzo::Defaults::ShareAppKey);
    config.appKeys = std::move(keys);
    config.antiForgery = std::move(antiForgery);
    // This is checked after the loop, so --db may come before or after --import-from.
    if (!ImportFrom.empty() && !haveDb)
        Usage("--import-from needs --db, the store to copy the links into");
    if (!haveDb)
        config.db = DefaultDb();
    return config;
}

bool IsLoopback(const std::string &Host)
{
    boost::system::error_code ec;
    // A name rather than a numeric address fails to parse and counts as not loopback, so it draws
    // the warning.
    const auto address = boost::asio::ip::make_address(Host, ec);
    return !ec && address.is_loopback();
}

} // namespace

int main(int argc, char **argv)
{
    // Whatever mask or ignored signals the parent left, this service starts
    // from the defaults; SIGINT and SIGTERM alone are taken, by the event loop.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGKILL and SIGSTOP are skipped because their dispositions cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    // A reader of standard error that goes away must not end the service:
    // the failed write is reported by the log and dropped. A handler that
    // does nothing rather than SIG_IGN, which a program started from here
    // would inherit.
    struct sigaction pipe {};
    // A lambda with no captures converts to the plain function pointer that sa_handler needs.
    pipe.sa_handler = [](int) {};
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, nullptr);
    // A file grown past its size limit (systemd's LimitFSIZE=, a ulimit) is a
    // failed write the store and the log report, not the end of the service.
    sigaction(SIGXFSZ, &pipe, nullptr);
    // Every connection is a descriptor: take what the hard limit allows.
    rlimit files{};
    // Only the soft limit is raised, up to the hard one; if setrlimit fails, the old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Everything reads a copy of the arguments, so that a password in them
    // can be overwritten where /proc/PID/cmdline shows it to every user.
    std::vector<std::string> kept(argv, argv + argc);
    // args points into the strings of kept, so kept must outlive every use of args; the trailing
    // null mirrors argv's terminator.
    std::vector<char *> args;
    for (auto &each : kept)
        args.push_back(each.data());
    args.push_back(nullptr);
    // HideDbPasswords is given the real argv, not the copy, so whatever it changes there leaves
    // the strings that args points to as they were.
    if (KurzoShare::Admin::HideDbPasswords(argc, argv)) {
        std::fprintf(stderr, "kurzo-share: warning: the database password on the command line could be read by "
                             "other users until now; give it in PGPASSWORD or ~/.pgpass, or the URI in KURZO_DB\n");
        std::fflush(stderr);
    }
    // When the first arguments name a command, its status becomes the exit code; otherwise the
    // arguments are parsed as options.
    if (auto status = KurzoShare::Admin::RunCommand(argc, args.data()))
        return *status;
    std::string importFrom;
    KurzoShare::ShareConfig config = ParseArgs(argc, args.data(), importFrom);
    // An import returns the import's status before any server is created or any address bound.
    if (!importFrom.empty())
        return KurzoShare::Admin::ImportSqliteFile(importFrom, config.db);  // "import FILE" for an SQLite file
    // This is set here, not by a flag, so a socket handed over by socket activation is always
    // eligible to take the listen address's place.
    config.socketActivation = true;
    auto created = KurzoShare::ShareServer::Create(config);
    // A creation error, such as a store that cannot be opened or an address that cannot be bound,
    // is printed and gives exit status 1.
    if (const auto *error = std::get_if<std::string>(&created)) {
        std::fprintf(stderr, "kurzo-share: %s\n", error->c_str());
        return 1;
    }
    // On success, the variant's first alternative holds the server pointer.
    auto &server = *std::get<0>(created);
    // Taken before anyone is told where it listens: a starter that stops it at once must get a
    // clean stop, not the default end of SIGTERM.
    server.StopOnSignals([](int Signal) {
        // Only SIGINT is named; any other signal passed to this handler is printed as SIGTERM.
        std::fprintf(stderr, "kurzo-share: stopping on %s\n", Signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stderr);
    });
    // The address printed is the one Bound reports, not the configured one.
    const KurzoShare::HostPort &bound = server.Bound();
    if (!IsLoopback(bound.host))
        std::fprintf(stderr, "kurzo-share: warning: listening beyond this machine on %s\n", bound.ToString().c_str());
    std::fprintf(stderr, "kurzo-share: listening on %s%s\n", bound.ToString().c_str(),
                 server.Activated() ? " (socket activation)" : "");
    std::fprintf(stderr, "kurzo-share: short links %s/CODE, store %s\n",
                 KurzoShare::Web::PublicBase(config.web.publicScheme, server.PublicHost().ToString(),
                                             server.PublicHost().port).c_str(),
                 server.Store().Describe().c_str());
    // Flushed so that a reader of standard error sees the address before serving begins.
    std::fflush(stderr);

    // A false result from Run is the "serving failed" case with exit status 1; true is the signal
    // stop with status 0.
    if (!server.Run()) {
        std::fprintf(stderr, "kurzo-share: serving failed\n");
        return 1;
    }
    std::fprintf(stderr, "kurzo-share: stopped\n");
    return 0;
}
