/*
 * Serves two fixed site files from constants: an SVG favicon and a robots.txt. Each is copied into
 * a new Answer with its own shield and content type.
 */
#include "web/reply/SiteFiles.h"

namespace KurzoShare::Web {
namespace {

// A chain link on the site's blue.
constexpr std::string_view Favicon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<rect width=\"32\" height=\"32\" rx=\"7\" fill=\"#0969da\"/>"
    "<g fill=\"none\" stroke=\"#fff\" stroke-width=\"3\" stroke-linecap=\"round\">"
    "<path d=\"M14 18a5 5 0 0 0 7 0l4-4a5 5 0 0 0-7-7l-1.5 1.5\"/>"
    "<path d=\"M18 14a5 5 0 0 0-7 0l-4 4a5 5 0 0 0 7 7l1.5-1.5\"/></g></svg>\n";

// Crawlers are kept out of the API and the /new page, while short-link paths stay open to them.
constexpr std::string_view Robots = "User-agent: *\nDisallow: /api/\nDisallow: /new\n";

} // namespace

Answer FaviconAnswer()
{
    Answer answer = MakeAnswer(200, std::string(Favicon), Shield::Image);
    answer.contentType = SvgType;
    return answer;
}

Answer RobotsAnswer()
{
    Answer answer = MakeAnswer(200, std::string(Robots), Shield::Plain);
    answer.contentType = TextType;
    return answer;
}

} // namespace KurzoShare::Web
