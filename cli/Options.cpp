#include "Options.h"

#include "ServiceSettings.h"

#include <cstring>
#include <string_view>

namespace KurzoCli {

namespace {

struct ValueOption {
    const char *name;
    std::optional<std::string> Options::*member;
};

constexpr ValueOption ValueOptions[] = {
    {"--api-url", &Options::apiUrl},
    {"--api-token-file", &Options::apiTokenFile},
    {"--alias", &Options::alias},
    {"--lookup", &Options::lookup},
};

// "--name VALUE" or "--name=VALUE"; false when A is not this option.
bool TakeValue(const ValueOption &O, int argc, char **argv, int &I, Options &Into)
{
    const std::string_view A = argv[I];
    const std::size_t N = std::strlen(O.name);
    if (!A.starts_with(O.name) || (A.size() > N && A[N] != '='))
        return false;
    if (A.size() > N) {
        Into.*O.member = std::string(A.substr(N + 1));
    } else if (I + 1 < argc) {
        Into.*O.member = std::string(argv[++I]);
    } else {
        Into.problem = std::string(O.name) + " needs a value";
    }
    return true;
}

void Check(Options &O)
{
    if (O.apiUrl && !O.apiUrl->empty() && !GetLinks::IsApiUrl(*O.apiUrl))
        O.problem = "--api-url \"" + GetLinks::Shown(*O.apiUrl) +
                    "\" is not an absolute http:// or https:// address ending in /, without ? or #";
    else if (O.apiTokenFile && !GetLinks::IsTokenFilePath(*O.apiTokenFile))
        O.problem = "--api-token-file wants an absolute file name, or one starting with ~/";
    else if (O.alias && O.links.size() != 1)
        O.problem = "--alias names the code of one link; give exactly one LONG_LINK";
    else if (O.lookup && !O.links.empty())
        O.problem = "--lookup reads one code back and takes no LONG_LINK";
}

} // namespace

Options ParseOptions(int argc, char **argv)
{
    Options O;
    bool EndOfOptions = false;
    for (int I = 1; I < argc && O.problem.empty(); ++I) {
        const char *A = argv[I];
        if (EndOfOptions || A[0] != '-' || A[1] == '\0') {
            O.links.push_back(A);
            continue;
        }
        if (std::strcmp(A, "-h") == 0 || std::strcmp(A, "--help") == 0) {
            O.help = true;
            return O;
        }
        if (std::strcmp(A, "-V") == 0 || std::strcmp(A, "--version") == 0) {
            O.version = true;
            return O;
        }
        if (std::strcmp(A, "--json") == 0) {
            O.json = true;
            continue;
        }
        if (std::strcmp(A, "--") == 0) {
            EndOfOptions = true;
            continue;
        }
        bool Known = false;
        for (const ValueOption &V : ValueOptions)
            Known = Known || TakeValue(V, argc, argv, I, O);
        if (!Known)
            O.problem = "unknown option " + GetLinks::Shown(A);
    }
    if (O.problem.empty())
        Check(O);
    return O;
}

} // namespace KurzoCli
