#pragma once
// Visits that found no link: to a code a domain has no link for, and to a
// domain's bare address. They are counted as a link's are (crawlers and HEAD
// left out, no address or agent kept), per day and domain, under a code of
// their own on that domain that no link can have: codes hold no control character.

#include <array>
#include <string_view>

namespace KurzoShare::Web {

enum class OrphanKind { Bare, UnknownCode };
inline constexpr std::array<OrphanKind, 2> OrphanKinds = {OrphanKind::Bare, OrphanKind::UnknownCode};

constexpr std::string_view OrphanCode(OrphanKind Kind)
{
    return Kind == OrphanKind::Bare ? "\x1e" "bare" : "\x1e" "unknown";
}

// The API's and the page's name of Kind.
constexpr std::string_view OrphanName(OrphanKind Kind)
{
    return Kind == OrphanKind::Bare ? "bare" : "unknownCode";
}

} // namespace KurzoShare::Web
