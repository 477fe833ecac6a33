/*
 * Parses argv into Options in one pass, then checks the combination. Plain words, a lone "-" and
 * everything after "--" become links. Help and version end parsing at once. Each value option is
 * tried through a table of member pointers. The loop stops at the first problem, and Check runs
 * only when there is none: it normalizes the API address and token file before validating them and
 * the option combinations.
 */
#include "Options.h"

#include "ServiceSettings.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace KurzoCli {

namespace {

struct ValueOption {
    const char *name;
    // A pointer to the Options field this option fills, so one routine serves every row of the
    // table.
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
    // A prefix test alone would accept "--aliasX" as --alias; requiring '=' or the end of the word
    // rules that out.
    if (!A.starts_with(O.name) || (A.size() > N && A[N] != '='))
        return false;
    if (A.size() > N) {
        Into.*O.member = std::string(A.substr(N + 1));
    } else if (I + 1 < argc) {
        Into.*O.member = std::string(argv[++I]);
    } else {
        Into.problem = std::string(O.name) + " 后面须跟一个值";
    }
    return true;
}

// The API's address as given, with the final "/" that joining paths needs.
void EndWithSlash(std::optional<std::string> &Url)
{
    // The slash is added only when the result is a valid API address, so a bad value stays as
    // typed and Check reports it.
    if (Url && !Url->empty() && !Url->ends_with('/') && GetLinks::IsApiUrl(*Url + "/"))
        *Url += '/';
}

// A relative file name is taken from the current directory, as a shell user means it.
void MakeAbsolute(std::optional<std::string> &File)
{
    // Empty names, absolute names and "~/" names are left unchanged.
    if (!File || File->empty() || File->starts_with('/') || File->starts_with("~/"))
        return;
    std::error_code Failed;
    const std::filesystem::path Whole = std::filesystem::absolute(*File, Failed);
    // If absolute fails, the name stays relative as given.
    if (!Failed)
        *File = Whole.lexically_normal().string();
}

void Check(Options &O)
{
    EndWithSlash(O.apiUrl);
    MakeAbsolute(O.apiTokenFile);
    if (O.apiUrl && !O.apiUrl->empty() && !GetLinks::IsApiUrl(*O.apiUrl))
        O.problem = "--api-url “" + GetLinks::Shown(*O.apiUrl) +
                    "” 须是以 http:// 或 https:// 开头的完整地址，不带 ? 或 #";
    else if (O.apiTokenFile && !GetLinks::IsTokenFilePath(*O.apiTokenFile))
        O.problem = "--api-token-file 须是一个文件名";
    else if (O.alias && O.links.size() != 1)
        O.problem = "--alias 给出一个链接的短码：须正好给出一个长网址";
    else if (O.lookup && !O.links.empty())
        O.problem = "--lookup 读回一个短码，不再跟长网址";
}

} // namespace

Options ParseOptions(int argc, char **argv)
{
    Options O;
    bool EndOfOptions = false;
    for (int I = 1; I < argc && O.problem.empty(); ++I) {
        const char *A = argv[I];
        // Checking A[1] makes a lone "-" a link, standing for standard input.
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
            O.problem = "没有这个选项：" + GetLinks::Shown(A);
    }
    if (O.problem.empty())
        Check(O);
    return O;
}

} // namespace KurzoCli
