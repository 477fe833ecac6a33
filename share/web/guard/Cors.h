#pragma once
// Cross-origin use of the API from the web pages of the origins named by
// --cors-origin, and only those: their requests get
// Access-Control-Allow-Origin, their preflights an answer. Requests without
// an Origin (curl, servers) cost nothing more.

#include "request/Answer.h"
#include "request/RouteTable.h"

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
    // The same headers, made before the answer is (so that an answer made later needs no policy).
    std::vector<std::pair<std::string_view, std::string>> HeadersFor(std::string_view Origin) const;
    // The answer to an OPTIONS request from Origin asking for Method.
    Answer Preflight(std::string_view Origin, std::string_view Method) const;

private:
    std::vector<std::string> origins_;
};

// Routes of the API behind the policy, Owner's Cors(): preflights are answered here, and the
// answers to another site's page get its headers. Without an Origin they cost nothing more.
template <auto Handler, class Owner>
Route CorsAfter(Owner &Self)
{
    Route route;
    route.owner = &Self;
    route.methods = Methods::Any;
    route.later = [](void *O, const Request &Req, AnswerDone Done) {
        Owner &self = *static_cast<Owner *>(O);
        const std::string_view origin = Req.header("Origin");
        if (Req.method == "OPTIONS")
            return Done(self.Cors().Preflight(origin, Req.header("Access-Control-Request-Method")));
        if (origin.empty())
            return (self.*Handler)(Req, std::move(Done));
        (self.*Handler)(Req, [headers = self.Cors().HeadersFor(origin), Done = std::move(Done)](Answer Reply) mutable {
            for (auto &header : headers)
                Reply.headers.push_back(std::move(header));
            Done(std::move(Reply));
        });
    };
    return route;
}

template <auto Handler, class Owner>
Route CorsNow(Owner &Self)
{
    Route route;
    route.owner = &Self;
    route.methods = Methods::Any;
    route.now = [](void *O, const Request &Req) {
        Owner &self = *static_cast<Owner *>(O);
        const std::string_view origin = Req.header("Origin");
        if (Req.method == "OPTIONS")
            return self.Cors().Preflight(origin, Req.header("Access-Control-Request-Method"));
        Answer reply = (self.*Handler)(Req);
        if (!origin.empty())
            self.Cors().Apply(origin, reply);
        return reply;
    };
    return route;
}

} // namespace KurzoShare::Web
