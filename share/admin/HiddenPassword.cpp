#include "admin/HiddenPassword.h"

#include "store/LinkStore.h"

#include <cstring>
#include <string_view>

namespace KurzoShare::Admin {
namespace {

bool Blank(char *From, char *To)
{
    if (From >= To)
        return false;
    std::memset(From, 'x', static_cast<std::size_t>(To - From));
    return true;
}

} // namespace

bool HideUriPassword(char *Value)
{
    const std::string_view text(Value);
    if (!IsPostgresLocation(text))
        return false;
    bool hidden = false;
    // The user part: "postgresql://user:PASSWORD@host...", up to the path, query or fragment.
    const std::size_t start = text.find("://") + 3;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", start), text.size());
    const std::string_view authority = text.substr(start, authorityEnd - start);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        if (const auto colon = authority.substr(0, at).find(':'); colon != std::string_view::npos)
            hidden |= Blank(Value + start + colon + 1, Value + start + at);
    // "?...&password=PASSWORD&...", in the query.
    const std::size_t query = text.find('?', authorityEnd);
    const std::size_t queryEnd = std::min(text.find('#', query), text.size());
    for (std::size_t at = query; at != std::string_view::npos && at < queryEnd;) {
        const std::size_t begin = at + 1;
        const std::size_t end = std::min(text.find('&', begin), queryEnd);
        const std::string_view pair = text.substr(begin, end - begin);
        if (pair.starts_with("password="))
            hidden |= Blank(Value + begin + 9, Value + end);
        at = end < queryEnd ? end : std::string_view::npos;
    }
    return hidden;
}

bool HideDbPasswords(int Argc, char **Argv)
{
    bool hidden = false;
    for (int i = 1; i < Argc; ++i) {
        const std::string_view arg = Argv[i];
        if (arg == "--db" && i + 1 < Argc)
            hidden |= HideUriPassword(Argv[++i]);
        else if (arg.starts_with("--db="))
            hidden |= HideUriPassword(Argv[i] + 5);
    }
    return hidden;
}

} // namespace KurzoShare::Admin
