#include "server/Routes.h"

#include "request/Html.h"
#include "request/LocationUri.h"
#include "request/ShortCode.h"
#include "web/WebService.h"

#include <kurzo/Defaults.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace KurzoShare {

namespace asio = boost::asio;

namespace {

// The store's writer calls Done on its own thread; the request's coroutine
// goes on on its own executor, which is kept alive until then.
template <class Token>
auto AsyncShorten(LinkStore &Store, std::string LongLink, Token &&Done)
{
    return asio::async_initiate<Token, void(ShortenResult)>(
        [&Store](auto Handler, std::string Link) {
            auto work = asio::make_work_guard(asio::get_associated_executor(Handler));
            auto shared = std::make_shared<std::pair<decltype(Handler), decltype(work)>>(
                std::move(Handler), std::move(work));
            Store.Shorten(std::move(Link), std::nullopt, [shared](ShortenResult Result) {
                auto executor = shared->second.get_executor();
                asio::post(executor, [shared, result = std::move(Result)]() mutable {
                    std::move(shared->first)(std::move(result));
                    shared->second.reset();
                });
            });
        },
        Done, std::move(LongLink));
}

// The web face may answer from the store's writer thread; as above.
template <class Token>
auto AsyncWeb(Web::WebService &Service, const Web::WebRequest &Request, Token &&Done)
{
    return asio::async_initiate<Token, void(Web::WebReply)>(
        [&Service, &Request](auto Handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(Handler));
            auto shared = std::make_shared<std::pair<decltype(Handler), decltype(work)>>(
                std::move(Handler), std::move(work));
            Service.Handle(Request, [shared](Web::WebReply Reply) {
                auto executor = shared->second.get_executor();
                asio::post(executor, [shared, reply = std::move(Reply)]() mutable {
                    std::move(shared->first)(std::move(reply));
                    shared->second.reset();
                });
            });
        },
        Done);
}

Answer Text(int Status, std::string Body)
{
    Answer answer = MakeAnswer(Status, std::move(Body));
    answer.contentType = "text/plain; charset=utf-8";
    answer.page = false;
    return answer;
}

} // namespace

Answer Routes::Error(int Status, std::string_view Reason)
{
    return MakeAnswer(Status, ErrorPage(Status, Reason));
}

Routes::Routes(RouteContext Context)
    : context_(std::move(Context)), unknownCodePage_(ErrorPage(404, "没有这个短网址。"))
{
    Add("/healthz", Page([this](const Request &) {
        return context_.store.Healthy() ? Text(200, "ok") : Text(503, "store failed");
    }));
    Add("/fun", Page([](const Request &) { return MakeAnswer(200, FunPage()); }));
    Add("/", Page([this](const Request &Req) {
        auto pairs = ParseQuery(Req.query);
        if (!pairs)
            return Error(400, "请求中的参数编码有误。");
        std::string qq;
        for (const auto &[key, value] : *pairs)
            if (key == "qq")
                qq = value;
        return MakeAnswer(200, UpdatePage(qq, Kurzo::Defaults::ProductCode, context_.latestVersion));
    }));
    Add("/index.php", Waiting([this](const Request &Req) { return Share(Req); }));
}

Reply Routes::Handle(const Request &Req) const
{
    if (context_.web != nullptr && Web::WebService::Claims(Req.path, Req.query))
        return WebRoute(Req);
    if (Req.method != "GET" && Req.method != "HEAD") {
        Answer answer = Error(405, "这个服务只接受 GET 和 HEAD 请求。");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        answer.close = true;
        return answer;
    }
    // Short links are most of the traffic: looked at before the table.
    if (Req.path.size() > 1 && IsLinkCode(Req.path.substr(1)) && !routes_.contains(std::string(Req.path)))
        return Redirect(Req.path.substr(1));
    const auto found = routes_.find(std::string(Req.path));
    if (found == routes_.end())
        return Error(404, "没有这个页面。");
    if (const auto *page = std::get_if<Page>(&found->second))
        return (*page)(Req);
    return std::get<Waiting>(found->second)(Req);
}

Answer Routes::Redirect(std::string_view Code) const
{
    auto found = context_.store.Find(Code);
    if (const auto *error = std::get_if<StoreError>(&found)) {
        context_.log.Line("store: " + Printable(error->message));
        return Error(503, "暂时无法读取短网址，请稍后再试。");
    }
    const auto &link = std::get<std::optional<std::string>>(found);
    if (!link)
        return MakeAnswer(404, unknownCodePage_);
    if (context_.web != nullptr)
        context_.web->CountVisit(Code);
    Answer answer = MakeAnswer(302, {});
    answer.page = false;
    answer.headers.emplace_back("Location", LocationUri(*link));
    answer.headers.emplace_back("Cache-Control", "private, max-age=0");
    return answer;
}

asio::awaitable<Answer> Routes::Share(const Request &Req) const
{
    auto parsed = ParseShareRequest(Req.query, context_.rules);
    if (const auto *refusal = std::get_if<Refusal>(&parsed))
        co_return Error(refusal->status, refusal->reason);
    std::string longLink = std::move(std::get<ShareRequest>(parsed).longLink);
    const ShortenResult stored = co_await AsyncShorten(context_.store, longLink, asio::use_awaitable);
    if (const auto *done = std::get_if<Shortened>(&stored))
    {
        if (context_.web == nullptr)
            co_return MakeAnswer(200, SharePage(ShortUrl(done->code), longLink));
        // The QR code is an image of this service's own, which the page's policy lets in.
        Answer answer = MakeAnswer(200, SharePage(ShortUrl(done->code), longLink, "/" + done->code + ".svg"));
        answer.page = false;
        answer.headers = {{"Referrer-Policy", "no-referrer"},
                          {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'"}};
        co_return answer;
    }
    if (const auto *error = std::get_if<StoreError>(&stored))
        context_.log.Line("store: " + Printable(error->message));
    co_return Error(503, "暂时无法保存短网址，请稍后再试。");
}

std::string Routes::ShortUrl(std::string_view Code) const
{
    if (context_.web != nullptr)
        return context_.web->ShortUrl(Code);
    return "http://" + context_.publicHost.ToString() + "/" + std::string(Code);
}

std::size_t Routes::BodyLimit(std::string_view Method, std::string_view Path) const
{
    return context_.web != nullptr ? Web::WebService::BodyLimit(Method, Path) : 0;
}

asio::awaitable<Answer> Routes::WebRoute(const Request &Req) const
{
    const Web::WebRequest request{Req.method, Req.path, Req.query, Req.body, Req.header("Authorization"),
                                  Req.peer, Req.header("X-Forwarded-For")};
    Web::WebReply reply = co_await AsyncWeb(*context_.web, request, asio::use_awaitable);
    Answer answer = MakeAnswer(reply.status, std::move(reply.body));
    answer.contentType = reply.contentType;
    answer.headers = std::move(reply.headers);
    // The web face's answers carry their own security headers.
    answer.page = false;
    co_return answer;
}

} // namespace KurzoShare
