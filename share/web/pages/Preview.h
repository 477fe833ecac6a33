#pragma once
// "/CODE+": where a short link goes, shown without going there.

#include <string>

namespace KurzoShare::Web {

struct PreviewLink {
    std::string code;
    std::string shortUrl;
    std::string longLink; // empty: a password guards it, and the viewer may not see it
    long long createdAt = 0;
    long long visits = 0;
    bool showVisits = true; // false: the statistics are not the viewer's to see
    std::string qrSvg;
    std::string stats; // the visit statistics' section, HTML already escaped; empty: none
};

std::string PreviewPage(const PreviewLink &Link);

} // namespace KurzoShare::Web
