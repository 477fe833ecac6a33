#pragma once
// A new link's target's title is asked for once the link is made: Then,
// wrapped so that a link made (not one found again) is queued for the title
// thread, when titles are fetched at all.

#include "store/LinkStore.h"
#include "titles/TitleWork.h"

#include <memory>
#include <string>

namespace KurzoShare::Web {

// Titles none: Then as it is. Domain as stored ("" the default).
LinkStore::ShortenDone TitleAfter(const std::shared_ptr<Titles::TitleWork> &Titles, std::string LongLink,
                                  std::string Domain, LinkStore::ShortenDone Then);

} // namespace KurzoShare::Web
