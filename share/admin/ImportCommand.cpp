#include "admin/ImportCommand.h"

#include "admin/ImportFile.h"
#include "request/LoopbackNames.h"
#include "request/Printable.h"
#include "store/ImportLinks.h"
#include "web/links/Domains.h"
#include "web/links/LinkCheck.h"

#include "kurzo/Defaults.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace KurzoShare::Admin {
namespace {

constexpr std::string_view Usage =
    "usage: kurzo-share import FILE [--db PATH|URI] [--format kurzo-csv|kurzo-ndjson|yourls|shlink|kutt|auto]"
    " [--public HOST:PORT] [--domain HOST[:PORT]]...";

int BadUsage(const std::string &Message)
{
    std::fprintf(stderr, "kurzo-share: %s\n%s\n", Message.c_str(), std::string(Usage).c_str());
    return 2;
}

// A link to this service itself would loop: its default address and the one given.
ShareRules RulesOf(const std::optional<HostPort> &Public)
{
    ShareRules rules;
    rules.loopbackNames = LoopbackNamesOf();
    rules.ownHosts.push_back({std::string(Kurzo::Defaults::ListenHost), Kurzo::Defaults::ListenPort});
    if (Public)
        rules.ownHosts.push_back(*Public);
    return rules;
}

std::unique_ptr<LinkStore> OpenStore(const std::string &Into)
{
    StoreOptions options;
    options.location = Into;
    auto opened = LinkStore::Open(std::move(options));
    if (const auto *error = std::get_if<StoreError>(&opened)) {
        std::fprintf(stderr, "kurzo-share: store %s: %s\n", DescribeLocation(Into).c_str(), error->message.c_str());
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

bool IsSqliteFile(const std::string &File)
{
    std::ifstream in(File, std::ios::binary);
    char magic[16] = {};
    in.read(magic, sizeof magic);
    return in.gcount() == sizeof magic && std::string_view(magic, sizeof magic) == std::string_view("SQLite format 3\0", 16);
}

int ImportSqlite(const std::string &From, const std::string &Into, const ShareRules &Rules)
{
    auto store = OpenStore(Into);
    if (!store)
        return 1;
    // The file is not trusted: each link passes the checks a new link passes.
    auto imported = ImportLinksChecked(From, *store, Web::NewLinkRowCheck(Rules));
    if (const auto *error = std::get_if<StoreError>(&imported)) {
        std::fprintf(stderr, "kurzo-share: import into %s failed: %s\n", store->Describe().c_str(),
                     error->message.c_str());
        return 1;
    }
    const auto &outcome = std::get<ImportOutcome>(imported);
    for (const auto &refused : outcome.refused)
        std::fprintf(stderr, "kurzo-share: row %zu (code %s) left out: %s\n", refused.index + 1,
                     Printable(refused.code).c_str(), refused.reason.c_str());
    const auto &counts = outcome.counts;
    std::fprintf(stderr,
                 "kurzo-share: imported %s into %s: %lld added, %lld there already, %lld left out"
                 " (their codes belong to other links there), %zu refused\n",
                 From.c_str(), store->Describe().c_str(), counts.added, counts.present, counts.clashes,
                 outcome.refused.size());
    return 0;
}

// Without the service's domains a file of several cannot be put back: each
// link would land on the default, where codes of two domains meet. Read
// before anything is stored.
std::optional<int> SeveralDomainsUnnamed(const std::string &From, Web::LinkFormat Format,
                                         const std::vector<std::string> &Domains)
{
    if (Domains.size() >= 2)
        return std::nullopt;
    std::ifstream in(From, std::ios::binary);
    auto named = DomainsNamed(in, Format, 2);
    if (const auto *error = std::get_if<StoreError>(&named)) {
        std::fprintf(stderr, "kurzo-share: cannot read %s: %s\n", Printable(From).c_str(),
                     Printable(error->message).c_str());
        return 1;
    }
    const auto &names = std::get<std::vector<std::string>>(named);
    if (names.size() < 2)
        return std::nullopt;
    std::fprintf(stderr,
                 "kurzo-share: %s holds links on several domains (%s, %s, ...): give import each --domain"
                 " the service is run with, the default first; nothing was imported\n",
                 Printable(From).c_str(), Printable(names[0]).c_str(), Printable(names[1]).c_str());
    return 1;
}

int ImportText(const std::string &From, const std::string &Into, Web::LinkFormat Format, const ShareRules &Rules,
               const std::vector<std::string> &Domains)
{
    std::ifstream in(From, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kurzo-share: cannot open %s\n", Printable(From).c_str());
        return 1;
    }
    if (auto status = SeveralDomainsUnnamed(From, Format, Domains))
        return *status;
    auto store = OpenStore(Into);
    if (!store)
        return 1;
    const bool terminal = isatty(STDERR_FILENO) == 1;
    bool progressShown = false;
    ImportFileOptions options;
    options.format = Format;
    options.rules = Rules;
    options.domains = Domains;
    options.refused = [&](const LineRefused &Row) {
        if (progressShown)
            std::fputc('\n', stderr);
        progressShown = false;
        std::fprintf(stderr, "kurzo-share: line %zu%s%s%s left out: %s\n", Row.line, Row.code.empty() ? "" : " (code ",
                     Printable(Row.code).c_str(), Row.code.empty() ? "" : ")", Printable(Row.reason).c_str());
    };
    if (terminal)
        options.progress = [&](const ImportTally &Tally) {
            std::fprintf(stderr, "\rkurzo-share: %lld rows read, %lld added…", Tally.rows, Tally.counts.added);
            std::fflush(stderr);
            progressShown = true;
        };
    auto imported = ImportFile(in, *store, options);
    if (progressShown)
        std::fputc('\n', stderr);
    if (const auto *error = std::get_if<StoreError>(&imported)) {
        std::fprintf(stderr, "kurzo-share: import of %s into %s stopped: %s\n", Printable(From).c_str(),
                     store->Describe().c_str(), Printable(error->message).c_str());
        return 1;
    }
    const auto &tally = std::get<ImportTally>(imported);
    const auto &counts = tally.counts;
    std::fprintf(stderr,
                 "kurzo-share: imported %s (%s) into %s: %lld rows, %lld added, %lld there already, %lld left out"
                 " (their codes belong to other links there), %lld refused\n",
                 Printable(From).c_str(), std::string(Web::FormatName(tally.format)).c_str(), store->Describe().c_str(),
                 tally.rows, counts.added, counts.present, counts.clashes, counts.refused);
    return 0;
}

} // namespace

int ImportSqliteFile(const std::string &From, const std::string &Into)
{
    return ImportSqlite(From, Into, RulesOf(std::nullopt));
}

int ImportCommand(const Args &Given)
{
    Args rest = Given;
    std::string error;
    auto into = TakeDb(rest, error);
    if (!into)
        return BadUsage(error);
    Web::LinkFormat format = Web::LinkFormat::Auto;
    std::optional<HostPort> publicHost;
    std::vector<std::string> domains;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        std::string_view arg = rest[i];
        std::string_view value;
        const bool takes = arg == "--format" || arg == "--public" || arg == "--domain";
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (takes) {
            if (i + 1 == rest.size())
                return BadUsage(std::string(arg) + " needs a value");
            value = rest[++i];
        }
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", std::string(Usage).c_str());
            return 0;
        }
        if (arg == "--format") {
            const auto named = Web::FormatNamed(value);
            if (!named)
                return BadUsage("unknown format '" + Printable(std::string(value)) + "'");
            format = *named;
        } else if (arg == "--domain") {
            auto name = Web::DomainName(value);
            if (!name)
                return BadUsage("--domain wants a host name, maybe with a port, not '" +
                                Printable(std::string(value)) + "'");
            domains.push_back(std::move(*name));
        } else if (arg == "--public") {
            publicHost = ParseHostPort(value, false);
            if (!publicHost)
                return BadUsage("--public wants HOST:PORT with a port above 0");
        } else if (arg.starts_with("-") || file) {
            return BadUsage("unexpected '" + Printable(std::string(arg)) + "'");
        } else {
            file = std::string(arg);
        }
    }
    if (!file || file->empty())
        return BadUsage("import wants the file to read the links from");
    const ShareRules rules = RulesOf(publicHost);
    if ((format == Web::LinkFormat::Auto) && IsSqliteFile(*file))
        return ImportSqlite(*file, *into, rules);
    return ImportText(*file, *into, format, rules, domains);
}

} // namespace KurzoShare::Admin
