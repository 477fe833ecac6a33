#include "web/links/LinkAccess.h"

namespace KurzoShare::Web {
namespace {

bool Holds(const std::optional<Viewer> &Who, const LinkGuardFacts &Link)
{
    return Who && Who->MayChange(Link.owner);
}

} // namespace

LinkGuardFacts GuardFactsOf(const LinkRecord &Link)
{
    return {Link.owner, !Link.rules.passwordHash.empty(), Link.publicStats};
}

LinkGuardFacts GuardFactsOf(const LinkInfo &Link)
{
    return {Link.owner, Link.passwordProtected, Link.publicStats};
}

bool MayDo(const std::optional<Viewer> &Who, const LinkGuardFacts &Link, LinkAction Action)
{
    if (Holds(Who, Link))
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
