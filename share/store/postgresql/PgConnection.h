#pragma once
// One libpq connection whose every wait has a bound: queries go out with
// the asynchronous calls and the answer is awaited with poll, so a database
// that stops answering costs a time-out, not a frozen thread.

#include "store/LinkStore.h"

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KurzoShare::Pg {

struct ResultDeleter {
    void operator()(PGresult *Result) const { PQclear(Result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
    void operator()(PGconn *Conn) const { PQfinish(Conn); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnDeleter>;

// Where a libpq URI points, for messages: host (or socket folder), port and
// database; never the user's password.
std::string DescribeUri(const std::string &Uri);

// A deadlock or serialisation failure: the whole transaction may be tried again.
bool IsRetryable(const StoreError &Error);

class Connection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto QueryBound = std::chrono::seconds(10);

    // Connects within ConnectBound. Prepared statements are named by their index in Prepared.
    // Every statement then waits at most Bound, on the server (statement_timeout) and here.
    static StoreResult<std::unique_ptr<Connection>> Open(const std::string &Uri, std::chrono::seconds ConnectBound,
                                                         const std::vector<const char *> &Prepared,
                                                         std::chrono::milliseconds Bound = QueryBound);

    // Runs one statement (a prepared one when Prepared >= 0) and waits at most QueryBound.
    StoreResult<ResultPtr> Run(int Prepared, const std::vector<std::string> &Params);
    StoreResult<ResultPtr> Run(const char *Sql, const std::vector<std::string> &Params = {});

    // Gone for good: the caller drops it and connects again.
    bool Broken() const { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }
    // The last failure was this side giving up waiting: trying again would wait as long.
    bool TimedOut() const { return timedOut_; }

    // For LISTEN: the socket to poll, and the notifications that came, after reading what is there.
    int Socket() const { return PQsocket(conn_.get()); }
    // False when the connection is lost. Payloads of the notifications read.
    bool TakeNotifications(std::vector<std::string> &Payloads);

private:
    Connection(ConnPtr Conn, std::chrono::milliseconds Bound) : conn_(std::move(Conn)), bound_(Bound) {}
    StoreResult<ResultPtr> Await(const char *What);
    StoreError Lost(std::string Why);

    ConnPtr conn_;
    std::chrono::milliseconds bound_;
    std::string sqlState_;
    bool broken_ = false;
    bool timedOut_ = false;
};

// An array literal of numbers or booleans, for a parameter.
std::string PlainArray(const std::vector<std::string> &Items);
// A text[] literal of Items, every element quoted, for a parameter.
std::string TextArray(const std::vector<std::string> &Items);

inline std::string Text(PGresult *Result, int Row, int Column)
{
    return std::string(PQgetvalue(Result, Row, Column), static_cast<std::size_t>(PQgetlength(Result, Row, Column)));
}
inline long long Int(PGresult *Result, int Row, int Column) { return std::stoll(PQgetvalue(Result, Row, Column)); }

} // namespace KurzoShare::Pg
