#pragma once
// Where a domain sends a visitor it has no link for: its bare address, an
// unknown code, or a link that is gone (expired or past its visits). Each is
// optional; without one the service's own page answers, as ever.

#include "request/Answer.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace KurzoShare::Web {

enum class SpecialKind : std::size_t { Bare, UnknownCode, Gone };
inline constexpr std::size_t SpecialKindCount = 3;

// The targets of one domain by SpecialKind; "" where none is set.
using SpecialTargets = std::array<std::string, SpecialKindCount>;

struct SpecialRedirect {
    SpecialKind kind = SpecialKind::Bare;
    std::string domain; // as DomainName gives it; "" the default domain
    std::string target; // an absolute http or https URL
};

// "[HOST=]URL", a flag's value; the text of what is wrong otherwise.
std::variant<SpecialRedirect, std::string> ParseSpecialRedirect(SpecialKind Kind, std::string_view Text);

// The redirect (302) to a special target.
Answer SpecialRedirectAnswer(const std::string &Target);

} // namespace KurzoShare::Web
