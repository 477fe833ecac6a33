#include "server/Session.h"

#include "server/Limits.h"
#include "server/StrictHead.h"

#include "server/RequestLog.h"
#include "server/Routes.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <curl/curl.h>

#include <optional>

namespace KurzoShare::Http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t FirstRead = 1024;  // most requests fit

// The path as the log shows it: percent groups decoded, then made printable.
std::string LoggedPath(std::string_view Path)
{
    int length = 0;
    char *raw = curl_easy_unescape(nullptr, Path.data(), static_cast<int>(Path.size()), &length);
    if (raw == nullptr)
        return Printable(Path);
    std::string out = Printable(std::string_view(raw, static_cast<std::size_t>(length)));
    curl_free(raw);
    return out;
}

std::string PeerOf(const tcp::socket &Socket)
{
    beast::error_code ec;
    const auto peer = Socket.remote_endpoint(ec);
    if (ec)
        return "-";
    const auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

http::response<http::string_body> Build(Answer &Page, unsigned Version, bool Head, bool KeepAlive)
{
    http::response<http::string_body> res{static_cast<http::status>(Page.status), Version};
    if (Page.status != 302 || !Page.body.empty())
        res.set(http::field::content_type, Page.contentType);
    for (auto &[name, value] : Page.headers)
        res.insert(name, value);
    if (Page.page) {
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    } else if (Page.status != 302) {
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
    }
    res.keep_alive(KeepAlive);
    // A HEAD answer is the GET answer's head: its length, not its body.
    res.content_length(Page.body.size());
    if (!Head)
        res.body() = std::move(Page.body);
    return res;
}

// After a last answer, what the client still sends is read and dropped for
// a while, so that it gets every answer before the close rather than a reset.
asio::awaitable<void> Linger(beast::tcp_stream &Stream)
{
    beast::error_code ec;
    Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    Stream.expires_after(LingerTime);
    std::size_t dropped = 0;
    char sink[ReadChunk];
    while (!ec && dropped < LingerBytes)
        dropped += co_await Stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// The body of a request whose route takes one: at most Limit bytes (413
// past it), within the head's deadline (408). Nothing when it was read; an
// answer of status 0 when the client went away.
asio::awaitable<std::optional<Answer>> ReadBody(beast::tcp_stream &Stream, beast::flat_buffer &Buffer,
                                                http::request_parser<http::string_body> &Parser, std::size_t Limit)
{
    const auto refuse = [](int Status, std::string_view Reason) {
        Answer answer = Status == 0 ? Answer{} : Routes::Error(Status, Reason);
        answer.status = Status;
        answer.close = true;
        return std::optional<Answer>(std::move(answer));
    };
    if (const auto length = Parser.content_length(); length && *length > Limit)
        co_return refuse(413, "请求内容太大。");
    Parser.body_limit(Limit);
    Parser.eager(true);
    Stream.expires_after(HeadDeadline);
    beast::error_code ec;
    // A client that waits to be asked for its body (curl does past 1 KiB) is asked.
    if (beast::iequals(Parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> goOn{http::status::continue_, Parser.get().version()};
        co_await http::async_write(Stream, goOn, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return refuse(0, {});
    }
    for (;;) {
        while (Buffer.size() > 0 && !Parser.is_done()) {
            const std::size_t used = Parser.put(Buffer.data(), ec);
            Buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec == http::error::body_limit)
                co_return refuse(413, "请求内容太大。");
            if (ec)
                co_return refuse(400, "请求的格式有误。");
            if (used == 0)
                break;
        }
        if (Parser.is_done())
            co_return std::nullopt;
        const std::size_t n = co_await Stream.async_read_some(Buffer.prepare(ReadChunk),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        Buffer.commit(n);
        if (ec == beast::error::timeout)
            co_return refuse(408, "请求内容没有在时限内到齐。");
        if (ec)
            co_return refuse(0, {});
    }
}

} // namespace

asio::awaitable<void> Serve(std::shared_ptr<Connection> Conn, SessionShared &Shared)
{
    beast::tcp_stream &stream = Conn->stream;
    const std::string peer = PeerOf(stream.socket());
    beast::flat_buffer buffer;
    beast::error_code ec;
    const auto read = [&](std::size_t Room) -> asio::awaitable<bool> {
        const std::size_t n = co_await stream.async_read_some(buffer.prepare(Room),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        co_return !ec;
    };
    // The rest of a head has a deadline on a timer of its own rather than the
    // stream's time-out, which would close the socket before the 408 is sent:
    // at the deadline the pending read is cancelled. One timer wait a head,
    // not one a read, so a trickling client costs no allocation per byte.
    asio::steady_timer deadline(stream.get_executor());
    // Shared with the timer's handler, which may run after this frame is gone.
    struct HeadClock {
        bool late = false;
        unsigned head = 0;  // which head the pending wait belongs to
    };
    const auto clock = std::make_shared<HeadClock>();
    const auto readRest = [&]() -> asio::awaitable<bool> {
        const std::size_t n = co_await stream.socket().async_read_some(buffer.prepare(ReadChunk),
                                                                       asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (clock->late)
            ec = beast::error::timeout;
        co_return !ec;
    };

    for (bool keepAlive = true; keepAlive && !Shared.stopping;) {
        Shared.connections.Waiting(Conn);
        if (buffer.size() == 0) {
            // Thousands may wait here: a small buffer until a request begins.
            buffer.shrink_to_fit();
            stream.expires_after(IdleKeepAlive);
            if (!co_await read(FirstRead))
                break;
        }
        // The whole head within its deadline, from its first byte.
        stream.expires_never();
        clock->late = false;
        deadline.expires_after(HeadDeadline);
        deadline.async_wait([Conn, clock, mine = ++clock->head](const beast::error_code &Error) {
            if (Error || mine != clock->head)
                return;  // cancelled or stale: the head came in time
            clock->late = true;
            beast::error_code ignored;
            Conn->stream.socket().cancel(ignored);
        });
        // The body type reads nothing until asked: only a route with a
        // BodyLimit gets its body read, within that bound.
        http::request_parser<http::string_body> parser;
        parser.header_limit(MaxHeadBytes);
        Answer answer;
        const char *problem = nullptr;
        std::size_t taken = 0;  // of this head, by the parser
        for (;;) {
            const auto data = buffer.data();
            const std::size_t used = parser.put(data, ec);
            taken += used;
            if (!ec && parser.is_header_done()) {
                problem = StrictHeadProblem(std::string_view(static_cast<const char *>(data.data()), used),
                                            parser.get().base(), parser.get().version());
                buffer.consume(used);
                break;
            }
            buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                if (co_await readRest())
                    continue;
                if (ec == beast::error::timeout)
                    answer = Routes::Error(408, "请求头没有在时限内到齐。");
                else
                    answer.status = 0;  // the client has gone
            } else if (ec == http::error::header_limit) {
                const auto head = buffer.data();
                const std::string_view seen(static_cast<const char *>(head.data()), head.size());
                answer = taken == 0 && seen.find('\n') == std::string_view::npos ? Routes::Error(414, "请求行太长。")
                                                                                 : Routes::Error(431, "请求头太大。");
            } else {
                answer = Routes::Error(400, "请求的格式有误。");
            }
            answer.close = true;
            break;
        }
        deadline.cancel();
        if (answer.close && answer.status == 0)
            break;
        Shared.connections.Working(*Conn);

        const auto &req = parser.get();
        const bool headDone = parser.is_header_done();
        std::size_t bodyLimit = 0;
        if (headDone && problem == nullptr && !parser.is_done()) {
            const std::string_view target = req.target();
            bodyLimit = Shared.routes.BodyLimit(req.method_string(), target.substr(0, target.find('?')));
        }
        std::optional<Answer> bodyRefused;
        if (bodyLimit > 0)
            bodyRefused = co_await ReadBody(stream, buffer, parser, bodyLimit);
        if (bodyRefused && bodyRefused->status == 0)
            break;  // the client has gone
        if (bodyRefused) {
            answer = std::move(*bodyRefused);
        } else if (headDone && problem != nullptr) {
            answer = Routes::Error(400, "请求的格式有误。");
            answer.close = true;
        } else if (headDone && !parser.is_done()) {
            // No route takes a body; it is refused before a byte of it is read.
            answer = req.method() == http::verb::get || req.method() == http::verb::head
                         ? Routes::Error(400, "这个服务不接受带请求体的请求。")
                         : Routes::Error(405, "这个服务只接受 GET 和 HEAD 请求。");
            if (answer.status == 405)
                answer.headers.emplace_back("Allow", "GET, HEAD");
            answer.close = true;
        } else if (headDone) {
            const std::string_view target = req.target();
            const std::size_t mark = target.find('?');
            Request request{req.method_string(), target.substr(0, mark),
                            mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1),
                            [&req](std::string_view Name) -> std::string_view {
                                const auto found = req.find(Name);
                                return found == req.end() ? std::string_view() : std::string_view(found->value());
                            },
                            req.body(), peer};
            Reply reply = Shared.routes.Handle(request);
            if (auto *ready = std::get_if<Answer>(&reply))
                answer = std::move(*ready);
            else
                answer = co_await std::move(std::get<asio::awaitable<Answer>>(reply));
        }

        keepAlive = headDone && !answer.close && req.keep_alive() && !Shared.stopping;
        const int status = answer.status;
        auto res = Build(answer, headDone ? req.version() : 11, headDone && req.method() == http::verb::head,
                         keepAlive);
        // Logged before the answer goes out, so that a client's next request,
        // which may be served on another thread, is never logged ahead of it.
        const std::string_view target = headDone ? std::string_view(req.target()) : std::string_view("-");
        Shared.log.Line(peer + " " + (headDone ? Printable(std::string_view(req.method_string()), 16) : "-") +
                        " " + LoggedPath(target.substr(0, target.find('?'))) + " " + std::to_string(status));
        stream.expires_after(WriteDeadline);
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        if (!keepAlive)
            co_await Linger(stream);
    }
    Shared.connections.Leave(*Conn);
    stream.close();
}

} // namespace KurzoShare::Http
