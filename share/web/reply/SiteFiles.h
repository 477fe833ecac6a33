#pragma once
// The files every site is asked for: its icon and robots.txt.

#include "request/Answer.h"

namespace KurzoShare::Web {

// The icon, as SVG, at "/favicon.svg" and at "/favicon.ico" (where browsers look unasked).
Answer FaviconAnswer();
// Crawlers may follow short links (they are not counted), but not into the API or the form.
Answer RobotsAnswer();

} // namespace KurzoShare::Web
