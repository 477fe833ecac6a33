#pragma once
// "/CODE+": where a short link goes, shown without going there.

#include <string>

namespace KurzoShare::Web {

struct PreviewLink {
    std::string code;
    std::string shortUrl;
    std::string longLink;
    long long createdAt = 0;
    long long visits = 0;
    std::string qrSvg;
    std::string stats; // the visit statistics' section, HTML already escaped; empty: none
};

std::string PreviewPage(const PreviewLink &Link);

} // namespace KurzoShare::Web
