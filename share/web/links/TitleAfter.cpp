#include "web/links/TitleAfter.h"

namespace KurzoShare::Web {

LinkStore::ShortenDone TitleAfter(const std::shared_ptr<Titles::TitleWork> &Titles, std::string LongLink,
                                  std::string Domain, LinkStore::ShortenDone Then)
{
    if (!Titles)
        return Then;
    // Called on the writer's thread, maybe after the web face is gone: the work is shared, and
    // once stopped it takes nothing more.
    return [Titles, LongLink = std::move(LongLink), Domain = std::move(Domain), Then = std::move(Then)](ShortenResult Made) {
        if (const auto *made = std::get_if<Shortened>(&Made); made && made->created)
            Titles->Queue(LinkKeyOf(Domain, made->code), LongLink);
        Then(std::move(Made));
    };
}

} // namespace KurzoShare::Web
