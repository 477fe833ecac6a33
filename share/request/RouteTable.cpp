#include "request/RouteTable.h"

#include "request/Html.h"
#include "request/ShortCode.h"
#include "request/Texts.h"

#include <algorithm>

namespace KurzoShare {
namespace {

bool IsRead(std::string_view Method)
{
    return Method == "GET" || Method == "HEAD";
}

Answer MethodRefused(Methods Takes)
{
    Answer answer;
    if (Takes == Methods::ReadPage) {
        answer = MakeAnswer(405, ErrorPage(405, Texts::PageReadsOnly), Shield::WebPage);
    } else {
        answer = ErrorAnswer(405, Texts::ServiceReadsOnly);
        answer.close = true;
    }
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
}

} // namespace

void RouteTable::Add(std::string Path, Route R)
{
    exact_[std::move(Path)].push_back(R);
}

void RouteTable::AddPrefix(std::string Prefix, Route R)
{
    prefixes_.push_back({std::move(Prefix), R});
    std::stable_sort(prefixes_.begin(), prefixes_.end(),
                     [](const Prefixed &A, const Prefixed &B) { return A.prefix.size() > B.prefix.size(); });
}

void RouteTable::AddCode(std::string Suffix, Route R, bool (*Accept)(std::string_view))
{
    codes_.push_back({std::move(Suffix), R, Accept});
}

const Route *RouteTable::Find(std::string_view Path, std::string_view Query) const
{
    if (const auto found = exact_.find(Path); found != exact_.end()) {
        for (const Route &route : found->second)
            if (route.when == nullptr || route.when(Query))
                return &route;
        return nullptr;
    }
    for (const Prefixed &entry : prefixes_)
        if (Path.starts_with(entry.prefix))
            return &entry.route;
    if (Path.size() < 2 || Path[0] != '/')
        return nullptr;
    for (const Coded &entry : codes_) {
        if (!Path.ends_with(entry.suffix) || Path.size() < 1 + entry.suffix.size())
            continue;
        const std::string_view code = Path.substr(1, Path.size() - 1 - entry.suffix.size());
        if (IsLinkCode(code) && (entry.accept == nullptr || entry.accept(code)))
            return &entry.route;
    }
    return nullptr;
}

std::variant<Answer, Later> RouteTable::Handle(const Request &Req) const
{
    const Route *route = Find(Req.path, Req.query);
    if (route == nullptr)
        return IsRead(Req.method) ? ErrorAnswer(404, Texts::NoSuchPage) : MethodRefused(Methods::Read);
    if (route->methods != Methods::Any && !IsRead(Req.method))
        return MethodRefused(route->methods);
    if (route->now != nullptr)
        return route->now(route->owner, Req);
    if (route->first != nullptr) {
        std::variant<Answer, Later> ready;
        if (route->first(route->owner, Req, std::get<Answer>(ready)))
            return ready;
    }
    return Later{route->owner, route->later};
}

std::size_t RouteTable::BodyLimit(std::string_view Method, std::string_view Path) const
{
    // GET and HEAD carry none; POST, PATCH, PUT and DELETE may, where the route takes one.
    if (IsRead(Method))
        return 0;
    const Route *route = Find(Path, {});
    return route != nullptr ? route->postBody : 0;
}

std::optional<Answer> RouteTable::BeforeBody(const Request &Req) const
{
    const Route *route = Req.method == "POST" ? Find(Req.path, {}) : nullptr;
    if (route == nullptr || route->postBody == 0 || route->beforeBody == nullptr)
        return std::nullopt;
    return route->beforeBody(route->owner, Req);
}

void RouteTable::SetRefusal(RefusalMaker Make)
{
    refusal_ = Make;
}

Answer RouteTable::Refusal(std::string_view Path, int Status, std::string_view Reason) const
{
    return refusal_ != nullptr ? refusal_(Path, Status, Reason) : ErrorAnswer(Status, Reason);
}

} // namespace KurzoShare
