// kurzo-cli: the short-link command from a terminal.
#include "LocaleText.h"
#include "ShortLinkCommand.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes Text and a newline to To, encoded for the current locale; fwrite takes the byte count, so
// the whole encoded text is written.
void Print(std::FILE *To, const QString &Text)
{
    const std::string Bytes = GetLinks::EncodeLocaleText(Text + QLatin1Char('\n'));
    std::fwrite(Bytes.data(), 1, Bytes.size(), To);
}

constexpr const char *Usage =
    "Usage: kurzo-cli LONG_LINK\n"
    "Asks the link service for a short link to LONG_LINK and prints it.\n"
    "\n"
    "Settings come from the [Service] section of $KURZO_SETTINGS, or else of\n"
    "kurzo/kurzo.ini in the user's configuration directory.\n"
    "\n"
    "Exit status: 0 short link printed, 1 no answer carried a short link,\n"
    "2 empty link or bad usage.\n"
    "\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show the version\n";

} // namespace

int main(int argc, char **argv)
{
    // Takes the user's locale from the environment instead of the "C" default, before any argument
    // is decoded or any text printed.
    std::setlocale(LC_ALL, "");

    const char *LinkArg = nullptr;
    bool EndOfOptions = false;
    // Options count only before "--"; after it every argument, even "-h", is taken as the link. A
    // lone "-" is not an option, so it becomes the link. A second link ends the run with status 2.
    for (int I = 1; I < argc; ++I) {
        const char *A = argv[I];
        if (!EndOfOptions && (std::strcmp(A, "-h") == 0 || std::strcmp(A, "--help") == 0)) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!EndOfOptions && (std::strcmp(A, "-V") == 0 || std::strcmp(A, "--version") == 0)) {
            std::printf("kurzo-cli %s\n", KURZO_SOFT_VERSION);
            return 0;
        }
        if (!EndOfOptions && std::strcmp(A, "--") == 0) {
            EndOfOptions = true;
            continue;
        }
        if (!EndOfOptions && A[0] == '-' && A[1] != '\0') {
            std::fprintf(stderr, "kurzo-cli: unknown option %s\n%s", A, Usage);
            return 2;
        }
        if (LinkArg) {
            std::fputs("kurzo-cli: give one long link (quote it if it holds spaces or &)\n", stderr);
            return 2;
        }
        LinkArg = A;
    }
    if (!LinkArg) {
        std::fputs(Usage, stderr);
        return 2;
    }

    // Each settings problem is printed, but none stops the run; the loaded values are used as they
    // stand.
    const GetLinks::LoadedSettings Settings = GetLinks::LoadServiceSettings();
    for (const QString &Problem : Settings.problems)
        Print(stderr, QStringLiteral("kurzo-cli: ") + Problem);

    // Decodes the argument's bytes by the locale, the reverse of Print.
    const QString LongLink = GetLinks::DecodeLocaleBytes(LinkArg);
    GetLinks::ShortLinkCallbacks Callbacks;
    // The callback captures LongLink by reference, which lives until main returns and so outlasts
    // RunShortLinkCommand.
    Callbacks.readLongLink = [&LongLink] { return LongLink; };
    const GetLinks::ShortLinkResult Result =
        GetLinks::RunShortLinkCommand(Settings.values, Callbacks);

    // Found exits 0 and EmptyInput exits 2. AllAttemptsFailed and Cancelled fall through to one
    // status-1 message that names the attempt count, the host and the settings file.
    switch (Result.outcome) {
    case GetLinks::ShortLinkOutcome::Found:
        Print(stdout, Result.shortLink);
        return 0;
    case GetLinks::ShortLinkOutcome::EmptyInput:
        Print(stderr, QString::fromUtf8(GetLinks::EmptyInputMessage));
        return 2;
    case GetLinks::ShortLinkOutcome::AllAttemptsFailed:
    case GetLinks::ShortLinkOutcome::Cancelled:
        break;
    }
    Print(stderr, QStringLiteral("kurzo-cli: no short link after %1 requests to http://%2/ "
                                 "(is the share service running and are the settings in %3 right?)")
                      .arg(Result.attempts)
                      .arg(Settings.values.ShareServiceHost, Settings.file));
    return 1;
}
