#pragma once
// Sending an answer whose body is made while it goes out (Answer::stream):
// the head, then each piece as it comes from the pipe, as a chunk (HTTP/1.1)
// or as plain bytes before a close (HTTP/1.0). The write deadline moves with
// each piece; a client that is gone or too slow cancels the maker.

#include "server/Deadline.h"

#include "request/Answer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace KurzoShare::Http {

// KeepAlive may be turned off (HTTP/1.0, a body cut short); Error is set when
// the connection cannot go on.
boost::asio::awaitable<void> SendStreamed(boost::asio::ip::tcp::socket &Socket, Answer &Page, unsigned Version,
                                          bool Head, bool &KeepAlive, Deadline &Until,
                                          boost::system::error_code &Error);

} // namespace KurzoShare::Http
