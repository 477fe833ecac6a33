#include "server/Session.h"

#include "server/Deadline.h"
#include "server/Limits.h"
#include "server/PlainHead.h"
#include "server/RequestLine.h"
#include "server/StreamedAnswer.h"
#include "server/StrictHead.h"

#include "request/RouteTable.h"
#include "request/Texts.h"
#include "server/RequestLog.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace KurzoShare::Http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t FirstRead = 1024;  // most requests fit

// The client went away: nothing more is read or sent.
struct ClientGone {};
template <class T>
using OrGone = std::variant<T, ClientGone>;

using Parser = http::request_parser<http::string_body>;

// A request target's path (before any "?") and query (after it, without it).
struct Target {
    std::string_view path, query;
};
Target SplitTarget(std::string_view Text)
{
    const std::size_t mark = Text.find('?');
    if (mark == std::string_view::npos)
        return {Text, {}};
    return {Text.substr(0, mark), Text.substr(mark + 1)};
}

http::response<http::string_body> Build(Answer &Page, unsigned Version, bool Head, bool KeepAlive)
{
    http::response<http::string_body> res{static_cast<http::status>(Page.status), Version};
    EachHeader(Page, [&res](std::string_view Name, std::string_view Value) { res.insert(Name, Value); });
    res.keep_alive(KeepAlive);
    if (KeepAlive)
        res.set(http::field::keep_alive, KeepAliveValue);
    // A HEAD answer is the GET answer's head: its length, not its body.
    res.content_length(Page.body.size());
    if (!Head)
        res.body() = std::move(Page.body);
    return res;
}

Answer Closing(Answer Refusal)
{
    Refusal.close = true;
    return Refusal;
}

// No route takes a body; it is refused before a byte of it is read.
Answer BodyRefused(const RouteTable &Routes, http::verb Method, std::string_view Path)
{
    if (Method == http::verb::get || Method == http::verb::head)
        return Closing(Routes.Refusal(Path, 400, Texts::NoBodies));
    Answer answer = Closing(Routes.Refusal(Path, 405, Texts::ServiceReadsOnly));
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
}

std::string_view HeaderOf(const void *Fields, std::string_view Name)
{
    const auto &req = *static_cast<const http::request<http::string_body> *>(Fields);
    const auto found = req.find(Name);
    return found == req.end() ? std::string_view() : std::string_view(found->value());
}

std::string_view LastHeaderOf(const void *Fields, std::string_view Name)
{
    const auto &req = *static_cast<const http::request<http::string_body> *>(Fields);
    std::string_view last;
    for (auto [at, end] = req.equal_range(Name); at != end; ++at)
        last = at->value();
    return last;
}

// A route that answers later may do so on the store's writer thread; the
// request's coroutine goes on on its own executor, kept alive until then.
template <class Token>
auto AsyncLater(const Later &Route, const Request &Req, Token &&Done)
{
    return asio::async_initiate<Token, void(Answer)>(
        [&Route, &Req](auto Handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(Handler));
            auto shared = std::make_shared<std::pair<decltype(Handler), decltype(work)>>(std::move(Handler),
                                                                                         std::move(work));
            Route(Req, [shared](Answer Given) {
                auto executor = shared->second.get_executor();
                asio::post(executor, [shared, answer = std::move(Given)]() mutable {
                    std::move(shared->first)(std::move(answer));
                    shared->second.reset();
                });
            });
        },
        Done);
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

// When the body's next bytes must have come: at the minimum rate once its
// first second is over, and all of it within the head's deadline.
std::chrono::steady_clock::time_point BodyDue(std::chrono::steady_clock::time_point Start, std::size_t Received)
{
    const auto earned = std::chrono::milliseconds(Received * 1000 / MinBodyBytesPerSecond);
    return Start + std::min<std::chrono::steady_clock::duration>(BodyGrace + earned, HeadDeadline);
}

// The body of a request whose route takes one: at most Limit bytes, framing
// included (413 past it); a chunk's size line or the trailer past its bound
// is refused (400) before more of it is read; too slow or too late, 408.
// Nothing when it was read.
asio::awaitable<OrGone<std::optional<Answer>>> ReadBody(const RouteTable &Routes, beast::tcp_stream &Stream,
                                                        beast::flat_buffer &Buffer, Parser &P, std::size_t Limit)
{
    const auto refuse = [&Routes, Path = SplitTarget(P.get().target()).path](int Status, std::string_view Reason) {
        return OrGone<std::optional<Answer>>(Closing(Routes.Refusal(Path, Status, Reason)));
    };
    if (const auto length = P.content_length(); length && *length > Limit)
        co_return refuse(413, Texts::BodyTooLarge);
    P.body_limit(Limit);
    P.eager(true);
    beast::error_code ec;
    // A client that waits to be asked for its body (curl does past 1 KiB) is asked.
    if (beast::iequals(P.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> goOn{http::status::continue_, P.get().version()};
        Stream.expires_after(WriteDeadline);
        co_await http::async_write(Stream, goOn, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return ClientGone{};
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t received = Buffer.size(), taken = 0;
    for (;;) {
        while (Buffer.size() > 0 && !P.is_done()) {
            const std::size_t used = P.put(Buffer.data(), ec);
            Buffer.consume(used);
            taken += used;
            if (ec == http::error::body_limit || taken > Limit + MaxChunkFramingBytes)
                co_return refuse(413, Texts::BodyTooLarge);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec)
                co_return refuse(400, Texts::Malformed);
            if (used == 0)
                break;
        }
        if (P.is_done())
            co_return std::optional<Answer>();
        // What the parser left is an unfinished size line or trailer.
        if (Buffer.size() > MaxChunkFramingBytes)
            co_return refuse(400, Texts::Malformed);
        Stream.expires_at(BodyDue(start, received));
        const std::size_t n = co_await Stream.async_read_some(Buffer.prepare(ReadChunk),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        Buffer.commit(n);
        received += n;
        if (ec == beast::error::timeout)
            co_return refuse(408, Texts::BodyTooSlow);
        if (ec)
            co_return ClientGone{};
    }
}

// One connection's requests, one after the other: wait for a request, read
// its head, read its body if its route takes one, answer, and after the
// last answer linger. The steps a short link's redirect takes are plain
// calls: only waiting for the network suspends.
class Session {
public:
    Session(std::shared_ptr<Connection> Conn, SessionShared &Shared)
        : conn_(std::move(Conn)), shared_(Shared), stream_(conn_->stream), peer_(conn_->peer.to_string()),
          deadline_(conn_)
    {
    }

    asio::awaitable<void> Run()
    {
        for (bool keepAlive = true; keepAlive && !shared_.stopping;) {
            conn_->loop.Waiting(*conn_);
            if (buffer_.size() == 0 && !co_await AwaitRequest())
                break;
            Parser parser;
            parser.header_limit(MaxHeadBytes);
            StartHeadClock();
            HeadRead head = TakeHead(parser);
            if (std::holds_alternative<MoreNeeded>(head))
                head = co_await ReadRestOfHead(parser);
            deadline_.Never();
            if (std::holds_alternative<ClientGone>(head))
                break;
            conn_->loop.Working(*conn_);
            std::optional<Answer> answer;
            if (auto *refused = std::get_if<Answer>(&head)) {
                answer = std::move(*refused);
            } else if (!parser.is_done()) {
                OrGone<std::optional<Answer>> body = co_await ReadBodyOf(parser);
                if (std::holds_alternative<ClientGone>(body))
                    break;
                answer = std::move(std::get<std::optional<Answer>>(body));
            }
            if (!answer) {
                const Request request = RequestOf(parser);
                auto outcome = shared_.routes.Handle(request);
                if (auto *ready = std::get_if<Answer>(&outcome))
                    answer = std::move(*ready);
                else
                    answer = co_await AsyncLater(std::get<Later>(outcome), request, asio::use_awaitable);
            }
            const bool refused = answer->close;
            co_await Send(parser, *answer, keepAlive);
            if (ec_)
                break;
            if (!keepAlive) {
                deadline_.Never();
                if (refused || !NothingMoreSent())
                    co_await Linger(stream_);
            }
        }
        shared_.connections.Leave(*conn_);
        stream_.close();
    }

private:
    struct HeadReady {};
    struct MoreNeeded {};
    // What reading a head came to: one to serve, a refusal, or not yet.
    using HeadRead = std::variant<HeadReady, Answer, MoreNeeded, ClientGone>;

    // Thousands may wait here: a new connection holds no buffer until its
    // first request, and a small one is kept after it rather than freed and
    // made again for every request. The read follows a readiness wait, so that after an answer no read is
    // tried before the next request has come.
    asio::awaitable<bool> AwaitRequest()
    {
        // A large head's room goes back; a small one's stays for the next request.
        if (buffer_.capacity() > FirstRead)
            buffer_.shrink_to_fit();
        deadline_.After(IdleKeepAlive);
        auto &socket = stream_.socket();
        for (;;) {
            co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec_));
            if (ec_)
                co_return false;
            // Never blocking, without switching the socket's mode (one more call).
            const auto room = buffer_.prepare(FirstRead);
            const ssize_t n = ::recv(socket.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
            if (n > 0) {
                buffer_.commit(static_cast<std::size_t>(n));
                co_return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                co_return false;
        }
    }

    // The whole head within its deadline, from its first byte. At the
    // deadline the pending read is cancelled rather than the socket closed,
    // so that the 408 can still be sent.
    void StartHeadClock()
    {
        taken_ = 0;
        deadline_.After(HeadDeadline);
    }

    // The head as far as it has come.
    HeadRead TakeHead(Parser &P)
    {
        const auto data = buffer_.data();
        const std::size_t used = P.put(data, ec_);
        taken_ += used;
        if (!ec_ && P.is_header_done()) {
            const char *problem = StrictHeadProblem(std::string_view(static_cast<const char *>(data.data()), used),
                                                    P.get().base(), P.get().version());
            buffer_.consume(used);
            if (problem != nullptr)
                return Closing(ErrorAnswer(400, Texts::Malformed));
            return HeadReady{};
        }
        buffer_.consume(used);
        if (ec_ == http::error::need_more) {
            ec_ = {};
            return MoreNeeded{};
        }
        if (ec_ == http::error::header_limit) {
            // The request line alone past the limit is 414, whatever came after it.
            const auto head = buffer_.data();
            const std::string_view seen(static_cast<const char *>(head.data()),
                                        std::min<std::size_t>(head.size(), MaxHeadBytes));
            // The parser may have taken the request line already; otherwise it is still in the buffer.
            const std::string_view parsed = SplitTarget(P.get().target()).path;
            const std::string_view path = parsed.empty() ? PathOfRawHead(seen) : parsed;
            return Closing(taken_ == 0 && seen.find('\n') == std::string_view::npos
                               ? shared_.routes.Refusal(path, 414, Texts::LineTooLong)
                               : shared_.routes.Refusal(path, 431, Texts::HeadTooLarge));
        }
        return Closing(ErrorAnswer(400, Texts::Malformed));
    }

    asio::awaitable<HeadRead> ReadRestOfHead(Parser &P)
    {
        for (;;) {
            const std::size_t n = co_await stream_.socket().async_read_some(
                buffer_.prepare(ReadChunk), asio::redirect_error(asio::use_awaitable, ec_));
            buffer_.commit(n);
            if (deadline_.Late())
                co_return Closing(ErrorAnswer(408, Texts::HeadTooSlow));
            if (ec_)
                co_return ClientGone{};
            HeadRead head = TakeHead(P);
            if (!std::holds_alternative<MoreNeeded>(head))
                co_return head;
        }
    }

    // Whether a client that asked to close has sent nothing after its
    // request: then nothing unread can turn the close into a reset, and the
    // linger (its shutdown, timer and reads) is spared.
    bool NothingMoreSent()
    {
        if (buffer_.size() > 0)
            return false;
        char probe;
        const ssize_t n = ::recv(stream_.socket().native_handle(), &probe, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    // The body, when the request's route takes one; otherwise its refusal.
    asio::awaitable<OrGone<std::optional<Answer>>> ReadBodyOf(Parser &P)
    {
        const auto &req = P.get();
        const std::size_t limit = shared_.routes.BodyLimit(req.method_string(), SplitTarget(req.target()).path);
        if (limit == 0)
            co_return std::optional<Answer>(BodyRefused(shared_.routes, req.method(), SplitTarget(req.target()).path));
        // Refused from the head alone: not a byte of the body is waited for.
        if (auto refusal = shared_.routes.BeforeBody(RequestOf(P)))
            co_return std::optional<Answer>(Closing(std::move(*refusal)));
        co_return co_await ReadBody(shared_.routes, stream_, buffer_, P, limit);
    }

    Request RequestOf(const Parser &P) const
    {
        const auto &req = P.get();
        const Target target = SplitTarget(req.target());
        return Request{req.method_string(),
                       target.path,
                       target.query,
                       req.body(),
                       peer_,
                       HeaderLookup(&req, HeaderOf, LastHeaderOf)};
    }

    // The answer and its log line; KeepAlive tells whether the connection
    // stays open after it.
    asio::awaitable<void> Send(const Parser &P, Answer &Page, bool &KeepAlive)
    {
        const bool headDone = P.is_header_done();
        const auto &req = P.get();
        KeepAlive = headDone && !Page.close && req.keep_alive() && !shared_.stopping;
        const unsigned version = headDone ? req.version() : 11;
        // A HEAD answer is the GET answer's head: its length, not its body.
        const bool head = headDone && req.method() == http::verb::head;
        // Logged before the answer goes out, so that a client's next request,
        // which may be served on another thread, is never logged ahead of it.
        const std::string_view path = headDone ? SplitTarget(req.target()).path : std::string_view("-");
        shared_.log.Request(peer_, headDone ? std::string_view(req.method_string()) : std::string_view(), path,
                            Page.status);
        deadline_.After(WriteDeadline);
        if (IsPlain(Page)) {
            FormatPlainHead(head_, Page, version, KeepAlive);
            const std::size_t bodySize = head ? 0 : Page.body.size();
            const std::size_t sent = SendNow(Page.body.data(), bodySize);
            if (sent == head_.size() + bodySize || ec_)
                co_return;
            // The socket took part of it or none: the rest when it has room.
            const std::size_t fromHead = std::min(sent, head_.size());
            const std::array<asio::const_buffer, 2> pieces{
                asio::buffer(head_.data() + fromHead, head_.size() - fromHead),
                asio::buffer(Page.body.data() + (sent - fromHead), bodySize - (sent - fromHead))};
            co_await asio::async_write(stream_.socket(), pieces, asio::redirect_error(asio::use_awaitable, ec_));
            co_return;
        }
        if (Page.stream) {
            co_await SendStreamed(stream_.socket(), Page, version, head, KeepAlive, deadline_, ec_);
            co_return;
        }
        auto res = Build(Page, version, head, KeepAlive);
        co_await http::async_write(stream_.socket(), res, asio::redirect_error(asio::use_awaitable, ec_));
    }

    // The head and Size bytes of Body in one call that never blocks: most
    // answers go out whole, with no wait and no completion to run. How much
    // the socket took; ec_ set when the client is gone.
    std::size_t SendNow(const char *Body, std::size_t Size)
    {
        iovec pieces[2] = {{head_.data(), head_.size()}, {const_cast<char *>(Body), Size}};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = Size > 0 ? 2 : 1;
        for (;;) {
            const ssize_t n = ::sendmsg(stream_.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ec_ = beast::error_code(errno, boost::system::system_category());
            return 0;
        }
    }

    std::shared_ptr<Connection> conn_;
    SessionShared &shared_;
    beast::tcp_stream &stream_;
    const std::string peer_;
    beast::flat_buffer buffer_;
    std::string head_;  // the last plain answer's head, its capacity kept
    beast::error_code ec_;
    Deadline deadline_;  // idle, head and write time-outs
    std::size_t taken_ = 0;  // of this head, by the parser
};

} // namespace

asio::awaitable<void> Serve(std::shared_ptr<Connection> Conn, SessionShared &Shared)
{
    Session session(std::move(Conn), Shared);
    co_await session.Run();
}

} // namespace KurzoShare::Http
