/*
 * Decides what a viewer may do to a link. Full rights come only from Holds, which needs a viewer
 * who may change the link's owner, whose key has the action's scope, and who is not held to
 * another domain. Without them, only two actions stay open: reading the target when no password
 * guards it, and reading the statistics when they are public. ViewOf gathers the four verdicts a
 * page shows.
 */
#include "web/links/LinkAccess.h"

namespace KurzoShare::Web {
namespace {

bool Holds(const std::optional<Viewer> &Who, const LinkGuardFacts &Link, LinkAction Action)
{
    // All four must hold. Checking Who first matters because MissingScope reports nothing missing
    // for nobody.
    return Who && Who->MayChange(Link.owner) && !MissingScope(Who, Action) && !OutsideDomain(Who, Link.domain);
}

} // namespace

Scope ScopeFor(LinkAction Action)
{
    switch (Action) {
    case LinkAction::ReadTarget:
    case LinkAction::ReadRules:
    case LinkAction::ReadStats:
    case LinkAction::Export:
        return Scope::LinksRead;
    case LinkAction::Edit:
    case LinkAction::Delete:
        return Scope::LinksEdit;
    case LinkAction::Create:
        return Scope::LinksCreate;
    }
    // Reached only for a value outside the listed cases; Admin is then the scope asked for.
    return Scope::Admin;
}

std::optional<Scope> MissingScope(const std::optional<Viewer> &Who, LinkAction Action)
{
    const Scope need = ScopeFor(Action);
    // Nobody is reported as lacking nothing, so a nullopt result alone does not mean the action is
    // allowed.
    if (!Who || Who->scopes.Has(need))
        return std::nullopt;
    return need;
}

bool OutsideDomain(const std::optional<Viewer> &Who, std::string_view Domain)
{
    // A key with no domain is never outside. A key held to a named domain is outside for a default
    // link, whose Domain is "".
    return Who && Who->domain && *Who->domain != Domain;
}

LinkGuardFacts GuardFactsOf(const LinkRecord &Link)
{
    // A record counts as password protected exactly when its stored hash is non-empty.
    return {Link.owner, !Link.rules.passwordHash.empty(), Link.publicStats, Link.domain};
}

LinkGuardFacts GuardFactsOf(const LinkInfo &Link)
{
    return {Link.owner, Link.passwordProtected, Link.publicStats, Link.domain};
}

bool MayDo(const std::optional<Viewer> &Who, const LinkGuardFacts &Link, LinkAction Action)
{
    // A holder may do every action, including reading a password-guarded target or private
    // statistics.
    if (Holds(Who, Link, Action))
        return true;
    switch (Action) {
    case LinkAction::ReadTarget:
        return !Link.passwordProtected;
    case LinkAction::ReadStats:
        return Link.publicStats;
    case LinkAction::ReadRules:
    case LinkAction::Edit:
    case LinkAction::Delete:
    case LinkAction::Export:
    case LinkAction::Create:
        return false;
    }
    return false;
}

LinkView ViewOf(const std::optional<Viewer> &Who, const LinkGuardFacts &Link)
{
    return {MayDo(Who, Link, LinkAction::ReadTarget), MayDo(Who, Link, LinkAction::ReadRules),
            MayDo(Who, Link, LinkAction::ReadStats), MayDo(Who, Link, LinkAction::Edit)};
}

} // namespace KurzoShare::Web
