#pragma once
// "/links/CODE": one link of the signed-in viewer, with the form that
// changes it, its QR code and its visits; and the page that asks before
// "/links/CODE/delete" deletes it.

#include "web/reply/WebPage.h"

#include <string>
#include <string_view>

namespace KurzoShare::Web {

inline constexpr std::string_view LinkPagePrefix = "/links/";
inline constexpr std::string_view DeleteSuffix = "/delete";

// The form's fields as text, as shown and as sent back.
struct LinkEditForm {
    std::string url;
    std::string tags;       // separated by commas
    std::string expires;    // "YYYY-MM-DDTHH:MM" in UTC; empty: never
    std::string maxVisits;  // empty: no limit
    std::string redirectStatus = "302";
    bool forwardQuery = false;
    bool publicStats = false;
    bool hasPassword = false; // as stored; the password itself is never shown
};

struct LinkEditView {
    std::string code, shortUrl, csrf;
    std::string domain; // as stored ("" the default's): the page's and the forms' addresses carry it
    // Off the default domain the page may be on another host than the link: its QR code drawn in
    // the page (made by QrSvg), its image and preview linked on the link's own host.
    std::string qrSvg;
    long long createdAt = 0;
    long long visits = 0;
    LinkEditForm form;
    std::string error;  // why the last edit was refused; empty: none
    std::string notice; // what was just done; empty: nothing
    std::string stats;  // the visits' section, HTML already escaped; empty: none
    PageHeader header;  // who is looking
    std::string from, to; // the statistics' days ("YYYY-MM-DD"), shown in the range form
};

std::string LinkEditPage(const LinkEditView &View);

std::string DeleteAskPage(std::string_view Code, std::string_view Domain, std::string_view ShortUrl,
                          std::string_view LongLink, std::string_view Csrf, std::string_view Error,
                          const PageHeader &Header);

} // namespace KurzoShare::Web
