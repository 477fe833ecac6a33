#pragma once
// What an API key may do: a set of scopes, each with a stable name that the
// store keeps, the commands and forms take and the API's errors name. A
// session or the token file's token holds them all; so does a key made
// before keys had scopes, or one made without naming any.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace KurzoShare::Web {

enum class Scope : unsigned {
    LinksRead = 1u << 0,   // read links and their statistics
    LinksCreate = 1u << 1, // make links
    LinksEdit = 1u << 2,   // change and delete links
    Admin = 1u << 3,       // an admin account's powers: every link, export and import
    Metrics = 1u << 4,     // the service's counters
};

struct ScopeName {
    Scope scope;
    std::string_view name;
};
inline constexpr std::array<ScopeName, 5> ScopeNames{{
    {Scope::LinksRead, "links:read"},
    {Scope::LinksCreate, "links:create"},
    {Scope::LinksEdit, "links:edit"},
    {Scope::Admin, "admin"},
    {Scope::Metrics, "metrics"},
}};

constexpr std::string_view NameOf(Scope Of)
{
    for (const ScopeName &known : ScopeNames)
        if (known.scope == Of)
            return known.name;
    return {};
}

class KeyScopes {
public:
    static constexpr KeyScopes All()
    {
        KeyScopes all;
        for (const ScopeName &known : ScopeNames)
            all.bits_ |= static_cast<unsigned>(known.scope);
        return all;
    }
    static constexpr KeyScopes None() { return KeyScopes(); }

    constexpr bool Has(Scope Of) const { return (bits_ & static_cast<unsigned>(Of)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool IsAll() const { return bits_ == All().bits_; }
    constexpr KeyScopes &Add(Scope Of)
    {
        bits_ |= static_cast<unsigned>(Of);
        return *this;
    }
    constexpr bool operator==(const KeyScopes &) const = default;

    // "links:read,links:create": the names in the order of ScopeNames, comma-separated.
    std::string Text() const
    {
        std::string text;
        for (const ScopeName &known : ScopeNames)
            if (Has(known.scope))
                text += (text.empty() ? "" : ",") + std::string(known.name);
        return text;
    }

    // Names separated by commas or spaces, each added to Into; false at a name that is none
    // (its name in Unknown when given). Nothing at all is no error: Into stays as it was.
    static bool AddNames(std::string_view Names, KeyScopes &Into, std::string *Unknown = nullptr)
    {
        while (!Names.empty()) {
            const auto end = Names.find_first_of(", ");
            const std::string_view name = Names.substr(0, end);
            Names = end == std::string_view::npos ? std::string_view() : Names.substr(end + 1);
            if (name.empty())
                continue;
            bool known = false;
            for (const ScopeName &each : ScopeNames)
                if (each.name == name) {
                    Into.Add(each.scope);
                    known = true;
                }
            if (!known) {
                if (Unknown)
                    *Unknown = std::string(name);
                return false;
            }
        }
        return true;
    }

    // As the store keeps them: nothing there is every scope; a name this service does not
    // know (written by a newer one) gives nothing, never more.
    static KeyScopes OfStored(const std::optional<std::string> &Stored)
    {
        if (!Stored)
            return All();
        KeyScopes scopes;
        std::string_view rest = *Stored;
        while (!rest.empty()) {
            const auto end = rest.find(',');
            KeyScopes one;
            if (AddNames(rest.substr(0, end), one))
                scopes.bits_ |= one.bits_;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return scopes;
    }

private:
    unsigned bits_ = 0;
};

} // namespace KurzoShare::Web
