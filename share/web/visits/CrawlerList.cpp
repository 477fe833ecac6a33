/*
 * Holds the compiled-in crawler pattern list, loaded once on first use. Each pattern with no
 * regular-expression syntax is kept as a plain substring; the others are compiled as ECMAScript
 * regexes. IsCrawler tries every substring before any regex. If the JSON is malformed or has no
 * "patterns" array, the list is empty and no agent is a crawler.
 */
#include "web/visits/CrawlerList.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace KurzoShare::Web {

// Generated from crawler-user-agents.json (see CMakeLists.txt).
extern const char *const CrawlerListJson;

namespace {

struct Patterns {
    std::vector<std::string> plain; // no regular-expression syntax: a substring search is enough
    std::vector<std::regex> regular;
};

// The pattern as a literal when it is one, its escapes undone.
bool AsLiteral(std::string_view Pattern, std::string &Literal)
{
    // A backslash before a non-alphanumeric character is an escape: "a\.b" becomes "a.b". A
    // trailing backslash, or one before a letter or digit, makes the pattern a regex. Literal is
    // cleared first, so one buffer serves every pattern.
    static constexpr std::string_view Special = "[](){}?*+|^$.";
    Literal.clear();
    for (std::size_t i = 0; i < Pattern.size(); ++i) {
        const char c = Pattern[i];
        if (c == '\\') {
            if (i + 1 == Pattern.size() || std::isalnum(static_cast<unsigned char>(Pattern[i + 1])))
                return false; // \d, \s, \b and the like
            Literal += Pattern[++i];
        } else if (Special.find(c) != std::string_view::npos) {
            return false;
        } else {
            Literal += c;
        }
    }
    return true;
}

Patterns Load()
{
    Patterns patterns;
    // Parsing without exceptions yields a discarded value on bad input, which fails the object
    // check below.
    const auto list = nlohmann::json::parse(CrawlerListJson, nullptr, false);
    if (!list.is_object() || !list.contains("patterns") || !list["patterns"].is_array())
        return patterns;
    std::string literal;
    for (const auto &entry : list["patterns"]) {
        if (!entry.is_string())
            continue;
        // Entries that are not strings are skipped without error.
        const std::string pattern = entry.get<std::string>();
        if (AsLiteral(pattern, literal)) {
            patterns.plain.push_back(literal);
            continue;
        }
        try {
            patterns.regular.emplace_back(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error &) {
            // A pattern in a dialect std::regex lacks: the others still apply.
        }
    }
    return patterns;
}

const Patterns &List()
{
    // A function-local static is initialised once, even with threads racing to the first call.
    static const Patterns patterns = Load();
    return patterns;
}

} // namespace

bool IsCrawler(std::string_view UserAgent)
{
    const Patterns &patterns = List();
    for (const std::string &plain : patterns.plain)
        if (UserAgent.find(plain) != std::string_view::npos)
            return true;
    // Regexes run only when no substring matched.
    for (const std::regex &pattern : patterns.regular)
        if (std::regex_search(UserAgent.begin(), UserAgent.end(), pattern))
            return true;
    return false;
}

std::size_t CrawlerPatternCount()
{
    // Patterns std::regex refused are not counted.
    return List().plain.size() + List().regular.size();
}

} // namespace KurzoShare::Web
