#pragma once
// The frame every page of the web face shares: the style, the footer, the
// headers. Only what the service itself serves is loaded: no outside font,
// style or script.

#include "request/Answer.h"
#include "request/TimeText.h"  // the pages show times

#include <string>
#include <string_view>

namespace KurzoShare::Web {

// What the header at the top of every page shows: the ways around for whoever is signed in.
struct PageHeader {
    std::string name;         // the signed-in account; empty: nobody, or not known to this page
    bool admin = false;       // adds the admin's pages
    std::string csrf;         // the session's form token, for the sign-out form
    bool offerSignIn = false; // a link to sign in, where there are accounts and nobody is signed in
    std::string_view current; // this page's path, marked in the header when it is one of its links
};

// Body is HTML already escaped by its maker; Title ("PAGE") is escaped here and becomes "PAGE · Kurzo".
std::string Layout(std::string_view Title, std::string_view Body, bool WithScript, const PageHeader &Header = {});
// The header alone, as Layout puts it above each page.
std::string HeaderHtml(const PageHeader &Header);

// A page answer: the HTML type and the headers every page goes out with.
Answer PageAnswer(int Status, std::string Html);
// The service's error page of Status saying Reason, as a page of the web face.
Answer PageError(int Status, std::string_view Reason);
// 303 to Location, a path of this site: where a form goes on to after it is taken.
Answer SeeOther(std::string Location);

// The little script that adds copying to the clipboard; the pages work without it.
Answer CopyScriptAnswer();
inline constexpr std::string_view CopyScriptPath = "/copy.js";


} // namespace KurzoShare::Web
