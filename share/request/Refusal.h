#pragma once
// Why something asked is refused, in the one shape every way in uses (the
// share request, the API, the pages, imports): the status to answer, the
// reason for a person, and a stable code a program can test.

#include <string>
#include <string_view>

namespace KurzoShare {

struct Refusal {
    int status = 400;
    std::string reason;
    std::string_view code{};  // "" where the answer is a page that names none (the share request's)
};

} // namespace KurzoShare
