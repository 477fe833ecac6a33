#pragma once
// The service's one route table: exact paths, path prefixes and short-code
// paths ("/CODE" and "/CODE" + a suffix), each with the methods it takes and
// a handler that answers at once or later. Handlers are plain functions on
// their owner, so a look-up and a call cost no allocation.

#include "request/Answer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace KurzoShare {

// Called exactly once, possibly on another thread (a new link is answered
// from the store's writer once it is committed).
using AnswerDone = std::function<void(Answer)>;

// A handler that answers later: the server waits for Done.
struct Later {
    void *owner = nullptr;
    void (*run)(void *, const Request &, AnswerDone) = nullptr;
    void operator()(const Request &Req, AnswerDone Done) const { run(owner, Req, std::move(Done)); }
};

enum class Methods : unsigned char {
    Read,      // GET and HEAD; others get the service's 405 and a close
    ReadPage,  // GET and HEAD; others get the page's 405
    Any,       // the handler looks at the method itself
};

struct Route {
    void *owner = nullptr;
    Answer (*now)(void *, const Request &) = nullptr;
    void (*later)(void *, const Request &, AnswerDone) = nullptr;
    // Tried before later: fills the answer and returns true when it can answer at once.
    bool (*first)(void *, const Request &, Answer &) = nullptr;
    Methods methods = Methods::Read;
    std::size_t postBody = 0;                     // body bytes a POST (PATCH, PUT, DELETE) to it may carry
    bool (*when)(std::string_view Query) = nullptr;  // only the requests whose query passes
    // Asked on the head alone, before any body byte is read: a refusal, or nothing to go on.
    std::optional<Answer> (*beforeBody)(void *, const Request &) = nullptr;
};

// A route of Owner's member Handler, answering now (returns Answer) or later (takes AnswerDone).
template <auto Handler, class Owner>
Route Now(Owner &Self, Methods Takes = Methods::Read)
{
    Route route;
    route.owner = &Self;
    route.now = [](void *O, const Request &R) { return (static_cast<Owner *>(O)->*Handler)(R); };
    route.methods = Takes;
    return route;
}
template <auto Handler, class Owner>
Route After(Owner &Self, Methods Takes = Methods::Read)
{
    Route route;
    route.owner = &Self;
    route.later = [](void *O, const Request &R, AnswerDone D) { (static_cast<Owner *>(O)->*Handler)(R, std::move(D)); };
    route.methods = Takes;
    return route;
}

// A route answered at once when Quick can (it returns true, having filled the answer), else by Slow later.
template <auto Quick, auto Slow, class Owner>
Route NowOrAfter(Owner &Self, Methods Takes = Methods::Read)
{
    Route route = After<Slow>(Self, Takes);
    route.first = [](void *O, const Request &R, Answer &A) { return (static_cast<Owner *>(O)->*Quick)(R, A); };
    return route;
}

// How a refusal made before any route runs (a head or a body the server turns away) is answered.
using RefusalMaker = Answer (*)(std::string_view Path, int Status, std::string_view Reason);

class RouteTable {
public:
    // An exact path; of several on one path, the first whose query test passes.
    void Add(std::string Path, Route R);
    // Every path that begins with Prefix; the longest prefix first.
    void AddPrefix(std::string Prefix, Route R);
    // "/CODE" + Suffix for a link code; Accept, when given, may turn codes away.
    void AddCode(std::string Suffix, Route R, bool (*Accept)(std::string_view Code) = nullptr);

    const Route *Find(std::string_view Path, std::string_view Query) const;
    // The answer, or the handler to wait for.
    std::variant<Answer, Later> Handle(const Request &Req) const;
    // How many body bytes a request may carry: 0 unless its route takes a body and it is no GET or HEAD.
    std::size_t BodyLimit(std::string_view Method, std::string_view Path) const;
    // The refusal a body-taking route gives on Req's head alone, if any.
    std::optional<Answer> BeforeBody(const Request &Req) const;

    // The owner's say on the server's own refusals; the plain error answer unless told.
    void SetRefusal(RefusalMaker Make);
    Answer Refusal(std::string_view Path, int Status, std::string_view Reason) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
    };
    struct Prefixed {
        std::string prefix;
        Route route;
    };
    struct Coded {
        std::string suffix;
        Route route;
        bool (*accept)(std::string_view) = nullptr;
    };

    std::unordered_map<std::string, std::vector<Route>, Hash, std::equal_to<>> exact_;
    std::vector<Prefixed> prefixes_;
    std::vector<Coded> codes_;
    RefusalMaker refusal_ = nullptr;
};

} // namespace KurzoShare
