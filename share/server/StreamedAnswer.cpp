#include "server/StreamedAnswer.h"

#include "server/Limits.h"

#include "request/BodyPipe.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <memory>
#include <utility>

namespace KurzoShare::Http {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The maker may stall (a busy store): so long the server waits for a piece.
constexpr auto PieceWait = std::chrono::seconds(30);

struct Taken {
    BodyPipe::Got got = BodyPipe::Got::Broken;
    std::string piece;
};

// The pipe's next piece, on this coroutine's executor however the maker hands it over.
template <class Token>
auto AsyncNext(BodyPipe &Pipe, Token &&Done)
{
    return asio::async_initiate<Token, void(Taken)>(
        [&Pipe](auto Handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(Handler));
            auto shared = std::make_shared<std::pair<decltype(Handler), decltype(work)>>(std::move(Handler),
                                                                                         std::move(work));
            Pipe.Next([shared](BodyPipe::Got Got, std::string Piece) {
                auto executor = shared->second.get_executor();
                asio::post(executor, [shared, taken = Taken{Got, std::move(Piece)}]() mutable {
                    std::move(shared->first)(std::move(taken));
                    shared->second.reset();
                });
            });
        },
        Done);
}

// The next piece within PieceWait; past it the pipe is cancelled, which hands over Broken.
asio::awaitable<Taken> NextWithin(BodyPipe &Pipe, const std::shared_ptr<BodyPipe> &Shared)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(PieceWait);
    timer.async_wait([weak = std::weak_ptr<BodyPipe>(Shared)](boost::system::error_code Ec) {
        if (!Ec)
            if (auto pipe = weak.lock())
                pipe->Cancel();
    });
    Taken taken = co_await AsyncNext(Pipe, asio::use_awaitable);
    timer.cancel();
    co_return taken;
}

} // namespace

asio::awaitable<void> SendStreamed(asio::ip::tcp::socket &Socket, Answer &Page, unsigned Version, bool Head,
                                   bool &KeepAlive, Deadline &Until, boost::system::error_code &Error)
{
    // Held to the end: dropping it cancels the maker.
    const std::shared_ptr<BodyReader> reader = std::move(Page.stream);
    const bool chunked = Version >= 11;
    if (!chunked)
        KeepAlive = false;  // the close ends the body
    http::response<http::empty_body> res{static_cast<http::status>(Page.status), Version};
    EachHeader(Page, [&res](std::string_view Name, std::string_view Value) { res.insert(Name, Value); });
    res.keep_alive(KeepAlive);
    if (KeepAlive)
        res.set(http::field::keep_alive, KeepAliveValue);
    if (chunked)
        res.chunked(true);
    http::response_serializer<http::empty_body> head{res};
    Until.After(WriteDeadline);
    co_await http::async_write_header(Socket, head, asio::redirect_error(asio::use_awaitable, Error));
    if (Error || Head)
        co_return;
    for (;;) {
        Taken taken = co_await NextWithin(reader->Pipe(), reader->Shared());
        if (taken.got == BodyPipe::Got::Broken) {
            // Without its last chunk the client sees the body cut short.
            KeepAlive = false;
            Error = asio::error::operation_aborted;
            co_return;
        }
        Until.After(WriteDeadline);
        if (taken.got == BodyPipe::Got::End) {
            if (chunked)
                co_await asio::async_write(Socket, http::make_chunk_last(),
                                           asio::redirect_error(asio::use_awaitable, Error));
            co_return;
        }
        if (taken.piece.empty())
            continue;
        if (chunked)
            co_await asio::async_write(Socket, http::make_chunk(asio::buffer(taken.piece)),
                                       asio::redirect_error(asio::use_awaitable, Error));
        else
            co_await asio::async_write(Socket, asio::buffer(taken.piece),
                                       asio::redirect_error(asio::use_awaitable, Error));
        if (Error)
            co_return;
    }
}

} // namespace KurzoShare::Http
