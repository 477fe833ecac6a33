// kurzo-cli: the short-link command from a terminal, for one link or a batch.
#include "LocaleText.h"
#include "ShortLinkCommand.h"

#include "kurzo/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using GetLinks::FailureCause;
using GetLinks::ShortLinkOutcome;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitRefused = 2; // bad usage, an empty link or text the locale can't read

// Laid out for help2man, which makes the manual page from it: "Usage:" and
// "or:" lines, paragraphs, then sections of indented items.
constexpr const char *Usage =
    "Usage: kurzo-cli LONG_LINK...\n"
    "   or: kurzo-cli [--json] [--] LONG_LINK...\n"
    "   or: kurzo-cli [--json] -\n"
    "Asks the link service for a short link to each LONG_LINK and prints them,\n"
    "one a line, in the order given. A link that gets no short link gives an\n"
    "empty line (when there are several) and its cause on standard error.\n"
    "\"-\" stands for the lines of standard input, one long link a line, and may\n"
    "be mixed with links.\n"
    "\n"
    "Settings come from the [Service] section of $KURZO_SETTINGS, or else of\n"
    "kurzo/kurzo.ini in the user's configuration directory; RunTimeoutSeconds\n"
    "(default 120) bounds the requests for one link. The links of one run share\n"
    "one connection to the service.\n"
    "\n"
    "Options:\n"
    "  --json         print one JSON object a line instead of the short link:\n"
    "                 {\"longUrl\":..., \"shortUrl\":... (\"\" on failure),\n"
    "                 \"attempts\":N, \"error\":null or the cause}\n"
    "  --             end of the options: what follows is a link even if it\n"
    "                 starts with -\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  every link got its short link\n"
    "  1  some link got none\n"
    "  2  an empty link, a link not valid in the locale's character set, or bad\n"
    "     usage\n";

void Print(std::FILE *To, std::u16string_view Text)
{
    std::string Bytes = GetLinks::EncodeLocaleText(Text);
    Bytes += '\n';
    std::fwrite(Bytes.data(), 1, Bytes.size(), To);
}

void PrintUtf8(std::FILE *To, const std::string &Text)
{
    Print(To, GetLinks::FromUtf8(Text));
}

struct Input {
    std::optional<std::u16string> link; // none: not valid text in the locale's codeset
    std::string where;                  // "argument 2", "line 7" (batch messages)
};

struct Runner {
    GetLinks::LoadedSettings settings;
    GetLinks::PageFetcher fetcher;
    bool json = false;
    bool batch = false;
    int status = ExitOk;

    // Why a run gave no short link, in a sentence that names the service only
    // when it is the one to look at.
    std::u16string Cause(const GetLinks::ShortLinkResult &R) const
    {
        const GetLinks::AttemptFailure Last = R.lastFailure();
        const std::u16string Described = GetLinks::DescribeFailure(Last);
        const std::string Where = settings.values.ShareServiceScheme + "://" +
                                  settings.values.ShareServiceHost + "/";
        switch (R.outcome) {
        case ShortLinkOutcome::EmptyInput:
            return GetLinks::FromUtf8(GetLinks::EmptyInputMessage);
        case ShortLinkOutcome::Refused:
            return u"the share service refused the link: " + Described;
        case ShortLinkOutcome::TimedOut:
            return GetLinks::FromUtf8("no short link within RunTimeoutSeconds=" +
                                      std::to_string(settings.values.RunTimeoutSeconds) +
                                      " s (" + std::to_string(R.attempts) + " requests to " +
                                      Where + "); stopped");
        default:
            break;
        }
        const bool NeverAnswered =
            !R.failures.empty() &&
            std::all_of(R.failures.begin(), R.failures.end(), [](const GetLinks::AttemptFailure &F) {
                return F.cause == FailureCause::CouldNotConnect || F.cause == FailureCause::TimedOut;
            });
        std::u16string Text = GetLinks::FromUtf8("no short link after " + std::to_string(R.attempts) +
                                                 " requests to " + Where + ": ") +
                              Described;
        if (NeverAnswered)
            Text += GetLinks::FromUtf8(" (is the share service running and are the settings in " +
                                       settings.file + " right?)");
        return Text;
    }

    void Shorten(const Input &In)
    {
        int Code = ExitOk;
        std::u16string ShortLink;
        std::u16string Error;
        int Attempts = 0;
        if (!In.link) {
            Code = ExitRefused;
            Error = GetLinks::FromUtf8("the link is not valid text in the locale's character set (" +
                                       GetLinks::TextCodeset() + "); nothing was sent");
        } else {
            GetLinks::ShortLinkCallbacks Callbacks;
            Callbacks.readLongLink = [&In] { return *In.link; };
            const GetLinks::ShortLinkResult R =
                GetLinks::RunShortLinkCommand(fetcher, settings.values, Callbacks);
            Attempts = R.attempts;
            if (R.outcome == ShortLinkOutcome::Found) {
                ShortLink = R.shortLink;
            } else {
                Code = R.outcome == ShortLinkOutcome::EmptyInput ? ExitRefused : ExitFailed;
                Error = Cause(R);
            }
        }
        status = std::max(status, Code);

        if (json) {
            nlohmann::ordered_json Line;
            Line["longUrl"] = In.link ? GetLinks::ToUtf8(*In.link) : std::string();
            Line["shortUrl"] = GetLinks::ToUtf8(ShortLink);
            Line["attempts"] = Attempts;
            Line["error"] = Error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(GetLinks::ToUtf8(Error));
            const std::string Text =
                Line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            std::fwrite(Text.data(), 1, Text.size(), stdout);
        } else if (Code == ExitOk) {
            Print(stdout, ShortLink);
        } else {
            if (batch)
                std::fputc('\n', stdout);
            if (Code == ExitRefused && In.link && In.link->empty() && !batch)
                Print(stderr, Error); // the message exactly as the window shows it
            else
                Print(stderr, (batch ? GetLinks::FromUtf8("kurzo-cli: " + In.where + ": ")
                                     : std::u16string(u"kurzo-cli: ")) +
                                  Error);
        }
        std::fflush(stdout);
    }
};

struct LineReader {
    char *line = nullptr;
    std::size_t capacity = 0;
    ~LineReader() { std::free(line); }
};

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");

    std::vector<const char *> Links;
    bool Json = false;
    bool EndOfOptions = false;
    for (int I = 1; I < argc; ++I) {
        const char *A = argv[I];
        if (!EndOfOptions && (std::strcmp(A, "-h") == 0 || std::strcmp(A, "--help") == 0)) {
            std::fputs(Usage, stdout);
            return ExitOk;
        }
        if (!EndOfOptions && (std::strcmp(A, "-V") == 0 || std::strcmp(A, "--version") == 0)) {
            std::printf("kurzo-cli %s\n", std::string(Kurzo::Version::Soft).c_str());
            return ExitOk;
        }
        if (!EndOfOptions && std::strcmp(A, "--json") == 0) {
            Json = true;
            continue;
        }
        if (!EndOfOptions && std::strcmp(A, "--") == 0) {
            EndOfOptions = true;
            continue;
        }
        if (!EndOfOptions && A[0] == '-' && A[1] != '\0') {
            std::fprintf(stderr, "kurzo-cli: unknown option %s\n%s", GetLinks::Shown(A).c_str(), Usage);
            return ExitRefused;
        }
        Links.push_back(A);
    }
    if (Links.empty()) {
        std::fputs(Usage, stderr);
        return ExitRefused;
    }

    // Every argument is checked before any request goes out.
    std::vector<Input> Arguments;
    bool ReadsStdin = false;
    for (std::size_t I = 0; I < Links.size(); ++I) {
        const bool Dash = std::strcmp(Links[I], "-") == 0;
        ReadsStdin = ReadsStdin || Dash;
        Input In{Dash ? std::nullopt : GetLinks::DecodeTypedText(Links[I]),
                 Dash ? "-" : "argument " + std::to_string(I + 1)};
        if (!Dash && !In.link) {
            std::fprintf(stderr,
                         "kurzo-cli: argument %zu is not valid text in the locale's character set "
                         "(%s); nothing was sent\n",
                         I + 1, GetLinks::TextCodeset().c_str());
            return ExitRefused;
        }
        Arguments.push_back(std::move(In));
    }

    Runner Run{GetLinks::LoadServiceSettings(), GetLinks::PageFetcher{}};
    Run.json = Json;
    Run.batch = Links.size() > 1 || ReadsStdin;
    for (const std::string &Problem : Run.settings.problems)
        PrintUtf8(stderr, "kurzo-cli: " + Problem);

    std::size_t LineNumber = 0;
    for (const Input &In : Arguments) {
        if (In.where != "-") {
            Run.Shorten(In);
            continue;
        }
        LineReader Reader;
        for (;;) {
            const ssize_t N = ::getline(&Reader.line, &Reader.capacity, stdin);
            if (N < 0)
                break;
            std::string_view Line(Reader.line, static_cast<std::size_t>(N));
            if (Line.ends_with('\n'))
                Line.remove_suffix(1);
            if (Line.ends_with('\r'))
                Line.remove_suffix(1);
            Run.Shorten(Input{GetLinks::DecodeTypedText(Line), "line " + std::to_string(++LineNumber)});
        }
    }
    return Run.status;
}
