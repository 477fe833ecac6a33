#pragma once
// Cross-origin use of the API from the web pages of the origins named by
// --cors-origin, and only those: their requests get
// Access-Control-Allow-Origin, their preflights an answer. Requests without
// an Origin (curl, servers) cost nothing more.

#include "request/Answer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Web {

// "http://HOST" or "https://HOST[:PORT]", with nothing after; nothing when Origin is not one.
std::optional<std::string> CanonicalOrigin(std::string_view Origin);

class CorsPolicy {
public:
    CorsPolicy() = default;
    explicit CorsPolicy(std::vector<std::string> Origins) : origins_(std::move(Origins)) {}

    bool Allows(std::string_view Origin) const;
    // The headers of an answer to a request from Origin ("" for none).
    void Apply(std::string_view Origin, Answer &Reply) const;
    // The answer to an OPTIONS request from Origin asking for Method.
    Answer Preflight(std::string_view Origin, std::string_view Method) const;

private:
    std::vector<std::string> origins_;
};

} // namespace KurzoShare::Web
