// kurzo-cli: the short-link command from a terminal, for one link or a batch.
#include "ApiClient.h"
#include "Batch.h"
#include "Interrupt.h"
#include "LinkInput.h"
#include "LocaleText.h"
#include "Messages.h"
#include "Options.h"
#include "ProgressLine.h"
#include "SafeText.h"
#include "ShortLinkCommand.h"

#include "kurzo/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using GetLinks::ShortLinkOutcome;
using KurzoCli::ExitInterrupted;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitRefused = 2; // bad usage, an empty link or text the locale can't read

// Laid out for help2man, which makes the manual page from it: "Usage:" and
// "or:" lines, paragraphs, then sections of indented items.
constexpr const char *Usage =
    "Usage: kurzo-cli LONG_LINK...\n"
    "   or: kurzo-cli [--json] [--] LONG_LINK...\n"
    "   or: kurzo-cli [--json] -\n"
    "   or: kurzo-cli --api-url URL --api-token-file FILE [--alias CODE] LONG_LINK\n"
    "   or: kurzo-cli [--json] --api-url URL --lookup CODE\n"
    "Asks the link service for a short link to each LONG_LINK and prints them,\n"
    "one a line, in the order given. A link that gets no short link gives an\n"
    "empty line (when there are several) and its cause on standard error, in\n"
    "the service's own words where it gave some, with the setting to check.\n"
    "\"-\" stands for the lines of standard input, one long link a line, and may\n"
    "be mixed with links. Spaces around a link are dropped; a blank line gives\n"
    "an empty line and is skipped. On a terminal, a batch shows its progress\n"
    "(\"782/1000\") on standard error; it ends with a summary line there. A\n"
    "429's Retry-After holds the whole batch as long as asked, within the run's\n"
    "time; after 3 links in a row could not reach the service, the rest are\n"
    "not tried. Ctrl+C cancels the run: the request or wait under way ends\n"
    "within a second.\n"
    "\n"
    "Settings come from the [Service] section of $KURZO_SETTINGS, or else of\n"
    "kurzo/kurzo.ini in the user's configuration directory; RunTimeoutSeconds\n"
    "(default 120) bounds the requests for one link. The links of one run share\n"
    "one connection to the service. With ApiUrl set, links are made through a\n"
    "kurzo-share's JSON API (POST ApiUrl/links) with the token in the first line\n"
    "of ApiTokenFile, which only its owner may read; otherwise through the share\n"
    "page.\n"
    "\n"
    "Options:\n"
    "  --json         print one JSON object a line instead of the short link:\n"
    "                 {\"longUrl\":..., \"shortUrl\":... (\"\" on failure),\n"
    "                 \"attempts\":N, \"error\":null or the cause}\n"
    "  --api-url URL  the JSON API's address, e.g.\n"
    "                 https://links.example.org/api/v1/ (overrides ApiUrl;\n"
    "                 \"\" turns the API off)\n"
    "  --api-token-file FILE\n"
    "                 the file holding the API token (overrides ApiTokenFile);\n"
    "                 a relative name is taken from the current directory\n"
    "  --alias CODE   the short code to ask the API for (one link only)\n"
    "  --lookup CODE  read a link back through the API and print its long link\n"
    "                 (with --json, the service's whole record)\n"
    "  --             end of the options: what follows is a link even if it\n"
    "                 starts with -\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  every link got its short link\n"
    "  1  some link got none\n"
    "  2  an empty link (alone), a link not valid in the locale's character set,\n"
    "     or bad usage\n"
    "  130  cancelled by Ctrl+C (SIGINT) or SIGTERM\n";

// Anything that quotes a page goes through here: its invisible format
// characters and controls are shown escaped, never acted on by the terminal.
void Print(std::FILE *To, std::u16string_view Text)
{
    // Escaping comes before encoding to the locale, so a control character quoted from a page
    // reaches the terminal as visible text.
    std::string Bytes = GetLinks::EncodeLocaleText(GetLinks::ShownEscaped(Text));
    Bytes += '\n';
    std::fwrite(Bytes.data(), 1, Bytes.size(), To);
}

void PrintUtf8(std::FILE *To, const std::string &Text)
{
    Print(To, GetLinks::FromUtf8(Text));
}

// One JSON object a line. Characters that reorder or hide text are written
// as \u escapes: a reader gets the same strings, a terminal shows no trick.
void PrintJson(const nlohmann::ordered_json &Line)
{
    static constexpr char HexDigits[] = "0123456789abcdef";
    // Invalid UTF-8 in a string is replaced, so dump does not throw; non-ASCII stays as UTF-8
    // because ensure_ascii is false.
    const std::u16string Text =
        GetLinks::FromUtf8(Line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::u16string Safe;
    Safe.reserve(Text.size() + 1);
    for (const char16_t C : Text) {
        if (!GetLinks::IsInvisibleFormat(C)) {
            Safe += C;
            continue;
        }
        Safe += u"\\u";
        for (int Shift = 12; Shift >= 0; Shift -= 4)
            Safe += static_cast<char16_t>(HexDigits[(C >> Shift) & 0xF]);
    }
    Safe += u'\n';
    // JSON lines are written as UTF-8 whatever the locale, unlike the output of Print.
    const std::string Bytes = GetLinks::ToUtf8(Safe);
    std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
}

// Holds one run's state across links: the settings and one fetcher used for every link, the tally,
// the worst exit code so far and whether the rest of a batch is skipped. main calls Take once per
// input, in order, and then Close.
struct Runner {
    GetLinks::LoadedSettings settings;
    GetLinks::PageFetcher fetcher;
    KurzoCli::InterruptWatch &interrupt;
    KurzoCli::ProgressLine progress;
    std::u16string alias;
    bool json = false;
    bool batch = false;
    // Rises only through std::max, except ExitInterrupted, which replaces it; a later failure then
    // stays below 130.
    int status = ExitOk;
    KurzoCli::BatchTally tally;
    KurzoCli::SameFailureWatch sameFailure;
    bool leaveTheRest = false; // the service can't be reached: the rest is not sent

    void Take(const KurzoCli::Input &In)
    {
        // Only a batch skips blank links; a lone blank argument still goes to Shorten, and its
        // refusal is printed without a prefix further down.
        if (batch && In.blank()) {
            ++tally.blank;
            if (!json)
                std::fputc('\n', stdout); // the lines out stay beside the lines in
            // Flushed after each link, so a reader of a pipe sees each answer as its link is
            // finished.
            std::fflush(stdout);
            return;
        }
        // A left-out link counts as failed and prints its empty line; done is not advanced, so the
        // progress count stays at the last link tried.
        if (leaveTheRest) {
            ++tally.notTried;
            status = std::max(status, ExitFailed);
            Report(In, ExitFailed, {}, {}, 0, false);
            return;
        }
        Shorten(In);
        // done counts every link handled, whatever came of it, but neither blanks nor links left
        // out.
        ++tally.done;
    }

    void Shorten(const KurzoCli::Input &In)
    {
        int Code = ExitOk;
        std::u16string ShortLink;
        std::u16string Error;
        int Attempts = 0;
        // A link that does not decode never reaches the service: Attempts stays 0 and
        // sameFailure.note is not called for it.
        if (!In.link) {
            Code = ExitRefused;
            Error = GetLinks::FromUtf8("这个链接不是本地字符集（" + GetLinks::TextCodeset() +
                                       "）中的有效文字，没有发出请求。");
        } else {
            GetLinks::ShortLinkCallbacks Callbacks;
            // These lambdas hold In and this by reference; Callbacks is local, so they cannot
            // outlive the call below.
            Callbacks.readLongLink = [&In] { return *In.link; };
            Callbacks.readAlias = [this] { return alias; };
            if (batch)
                Callbacks.progress = [this, &In](const GetLinks::RunProgress &P) { progress.show(tally, In.where, P); };
            const GetLinks::ShortLinkResult R =
                GetLinks::RunShortLinkCommand(fetcher, settings.values, Callbacks, interrupt.token());
            // Cleared after each link and before Report writes, so the progress line never mixes
            // with the answer.
            progress.clear();
            Attempts = R.attempts;
            if (R.outcome == ShortLinkOutcome::Found) {
                ShortLink = R.shortLink;
                // An empty created means the share page gave the link and did not say; true counts
                // as made, false as existing.
                ++(!R.created ? tally.gotten : *R.created ? tally.made : tally.existing);
            } else {
                // EmptyInput gives 2 and Cancelled gives 130; Refused, TimedOut and
                // AllAttemptsFailed give 1.
                Code = R.outcome == ShortLinkOutcome::EmptyInput  ? ExitRefused
                       : R.outcome == ShortLinkOutcome::Cancelled ? ExitInterrupted
                                                                  : ExitFailed;
                Error = KurzoCli::RunFailureText(R, settings);
            }
            // Only a batch watches for repeated failures; once this turns true, every later
            // non-blank link goes through the leaveTheRest path in Take.
            leaveTheRest = batch && sameFailure.note(R);
        }
        if (Code != ExitOk)
            ++tally.failed;
        status = Code == ExitInterrupted ? Code : std::max(status, Code);
        Report(In, Code, ShortLink, Error, Attempts, true);
    }

    // Said bears the error on standard error; a link left out says nothing there.
    void Report(const KurzoCli::Input &In, int Code, const std::u16string &ShortLink, const std::u16string &Error,
                int Attempts, bool Said)
    {
        if (json) {
            nlohmann::ordered_json Line;
            Line["longUrl"] = In.link ? GetLinks::ToUtf8(*In.link) : std::string();
            Line["shortUrl"] = GetLinks::ToUtf8(ShortLink);
            Line["attempts"] = Attempts;
            // A left-out link's JSON error uses the same reason that Close prints once.
            Line["error"] = Code == ExitOk ? nlohmann::ordered_json(nullptr)
                            : Said         ? nlohmann::ordered_json(GetLinks::ToUtf8(Error))
                                           : nlohmann::ordered_json("没有尝试：" + sameFailure.why() + "。");
            PrintJson(Line);
        } else if (Code == ExitOk) {
            Print(stdout, ShortLink);
        } else {
            // In a batch each failed link still takes one line on standard output, so output lines
            // stay beside input lines.
            if (batch)
                std::fputc('\n', stdout);
            // A link left out is counted in the one line that says why the rest was.
            if (!Said) {
                std::fflush(stdout);
                return;
            }
            // A lone empty argument gets the core's message as it is; any other error line starts
            // with "kurzo-cli: " and, in a batch, with the link's place.
            if (Code == ExitRefused && In.link && In.link->empty() && !batch)
                Print(stderr, Error); // the message exactly as the window shows it
            else
                Print(stderr, (batch ? GetLinks::FromUtf8("kurzo-cli: " + In.where + "：")
                                     : std::u16string(u"kurzo-cli: ")) +
                                  Error);
        }
        std::fflush(stdout);
    }

    // The batch's last lines on standard error.
    void Close()
    {
        // A single link needs no summary: its answer or error is the whole output.
        if (!batch)
            return;
        if (tally.notTried > 0)
            PrintUtf8(stderr, "kurzo-cli: " + sameFailure.why() + "，余下的 " + std::to_string(tally.notTried) +
                                  " 个链接没有尝试。");
        PrintUtf8(stderr, "kurzo-cli: " + KurzoCli::SummaryText(tally));
    }
};

// Bad usage: one line that says what, and where the help is.
int UsageError(const std::string &Problem)
{
    PrintUtf8(stderr, "kurzo-cli: " + Problem + "。用法见 kurzo-cli --help。");
    return ExitRefused;
}

// Applies the command line's service options over the INI file's.
void Override(GetLinks::ServiceSettings &S, const KurzoCli::Options &O)
{
    // Only options given replace the file's values; --api-url "" replaces a set ApiUrl with an
    // empty one, which turns the API off.
    if (O.apiUrl)
        S.ApiUrl = *O.apiUrl;
    if (O.apiTokenFile)
        S.ApiTokenFile = *O.apiTokenFile;
}

int Lookup(const GetLinks::ServiceSettings &S, const std::string &Code, bool Json, std::stop_token Stop)
{
    const GetLinks::ApiAnswer A = GetLinks::ReadApiLink(S, GetLinks::FromUtf8(Code), Stop);
    if (A.failure.cause != GetLinks::FailureCause::None) {
        Print(stderr, u"kurzo-cli: " + GetLinks::DescribeFailure(A.failure));
        // A failure after a stop request is reported as the cancel, with exit 130; any other
        // failure gives 1.
        return Stop.stop_requested() ? ExitInterrupted : ExitFailed;
    }
    // A guarded link's target is shown to its owner only (the token), its visits when they are public.
    if (!Json) {
        // Plain output has nothing to print for an empty longUrl and fails; JSON leaves the field
        // out and still succeeds.
        if (A.link.longUrl.empty()) {
            Print(stderr, u"kurzo-cli: 这个短网址有密码保护：只有它的主人（用 --api-token-file 给出密钥）能看到目标网址。");
            return ExitFailed;
        }
        Print(stdout, A.link.longUrl);
        return ExitOk;
    }
    nlohmann::ordered_json Line;
    Line["code"] = GetLinks::ToUtf8(A.link.code);
    Line["shortUrl"] = GetLinks::ToUtf8(A.link.shortUrl);
    if (!A.link.longUrl.empty())
        Line["longUrl"] = GetLinks::ToUtf8(A.link.longUrl);
    Line["createdAt"] = GetLinks::ToUtf8(A.link.createdAt);
    // A negative visits count is left out of the record.
    if (A.link.visits >= 0)
        Line["visits"] = A.link.visits;
    PrintJson(Line);
    return ExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first, before any other thread can exist, so every later thread inherits the blocked
    // signals.
    KurzoCli::InterruptWatch Interrupt;
    std::setlocale(LC_ALL, "");
    // Encoded after setlocale, so the farewell is in the user's character set; a signal before
    // this line exits without any farewell.
    Interrupt.setFarewell(GetLinks::EncodeLocaleText(u"kurzo-cli: 已取消。\n"));

    const KurzoCli::Options O = KurzoCli::ParseOptions(argc, argv);
    if (!O.problem.empty())
        return UsageError(O.problem);
    if (O.help) {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (O.version) {
        std::printf("kurzo-cli %s\n", std::string(Kurzo::Version::Soft).c_str());
        return ExitOk;
    }
    // Only --lookup may run without links.
    if (O.links.empty() && !O.lookup)
        return UsageError("没有给出长网址");
    // Constructing LinkInput may already read a regular-file standard input whole, before any
    // request is sent.
    KurzoCli::LinkInput Links(O.links, Interrupt);
    // One undecodable argument stops the whole run with exit 2 before any request is sent, even in
    // a batch.
    if (const std::size_t Bad = Links.firstUnreadableArgument()) {
        PrintUtf8(stderr, "kurzo-cli: 第 " + std::to_string(Bad) + " 个参数不是本地字符集（" +
                              GetLinks::TextCodeset() + "）中的有效文字，没有发出请求。");
        return ExitRefused;
    }
    std::optional<std::u16string> Alias;
    // Unlike a link, the alias is decoded without trimming.
    if (O.alias && !(Alias = GetLinks::DecodeTypedText(*O.alias))) {
        PrintUtf8(stderr, "kurzo-cli: --alias 的值不是本地字符集（" + GetLinks::TextCodeset() + "）中的有效文字。");
        return ExitRefused;
    }

    GetLinks::LoadedSettings Loaded = GetLinks::LoadServiceSettings();
    Override(Loaded.values, O);
    // Problems in the settings file are printed but do not stop the run.
    for (const std::string &Problem : Loaded.problems)
        PrintUtf8(stderr, "kurzo-cli: " + Problem);
    // Checked after Override, so --api-url on its own is enough.
    if ((O.alias || O.lookup) && Loaded.values.ApiUrl.empty())
        return UsageError("--alias 和 --lookup 要经过 JSON API：请给出 --api-url 或设置 [Service] ApiUrl");
    if (O.lookup)
        return Lookup(Loaded.values, *O.lookup, O.json, Interrupt.token());

    // Any "-" makes a batch, even if standard input then holds a single line.
    const bool Batch = O.links.size() > 1 || Links.readsStandardInput();
    // Aggregate initialization follows Runner's field order, so a field added or moved there must
    // be matched here.
    Runner Run{std::move(Loaded), GetLinks::PageFetcher{}, Interrupt, KurzoCli::ProgressLine(Batch),
               Alias.value_or(std::u16string()), O.json, Batch, ExitOk, {}, {}, false};
    // This is 0 when standard input is a pipe or a terminal, which drops the "/total" part from
    // the progress line.
    Run.tally.total = Links.knownTotal();
    KurzoCli::Input In;
    // The stop is also checked before each next, so no further line is read once a stop is
    // requested.
    while (!Interrupt.interrupted() && Links.next(In))
        Run.Take(In);
    const bool Cancelled = Interrupt.interrupted();
    if (Cancelled && Run.status != ExitInterrupted) // stopped between two links: no run said so
        PrintUtf8(stderr, "kurzo-cli: 已取消。");
    Run.Close();
    // A cancel overrides any other status, including a run that finished every link.
    return Cancelled ? ExitInterrupted : Run.status;
}
