/*
 * Wraps one libpq connection so that every statement is sent with the asynchronous calls and its
 * answer is awaited with poll against a deadline. Open connects, sets statement_timeout a little
 * under the local bound and prepares the given statements as s0, s1 and so on. Both Run overloads
 * send and then hand over to Await, which flushes, drains every result and turns failures into
 * StoreError values. Lost and the time-out path set broken_, which Broken reports so that the
 * caller drops the connection. The helpers at the end build array literals for text parameters.
 */
#include "store/postgresql/PgConnection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace KurzoShare::Pg {
namespace {

// Strips trailing newlines and spaces, since libpq messages end with a newline; a null message
// gives an empty string.
std::string Trimmed(const char *Message)
{
    std::string text = Message ? Message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Connection trouble, shutdown or lack of resources on the server: worth a later try.
bool IsUnavailableState(std::string_view State)
{
    return State.starts_with("08") || State.starts_with("57") || State.starts_with("53");
}

// Prepared statements are named s0, s1, ...
std::string StatementName(int Index)
{
    // Index 3 gives "s3"; Open and Run(int) both name statements through this, so an index means
    // the same statement on both sides.
    std::string name(1, 's');
    name += std::to_string(Index);
    return name;
}

} // namespace

std::string DescribeUri(const std::string &Uri)
{
    char *error = nullptr;
    // When libpq cannot parse the string, the error text it allocated is freed and only a fixed
    // description is returned.
    PQconninfoOption *options = PQconninfoParse(Uri.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return "postgresql (a connection string libpq cannot read)";
    }
    std::string host, port, db, user;
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        const std::string_view key = option->keyword;
        const std::string value = option->val ? option->val : "";
        // hostaddr is taken only while no host value has been seen; the password option is never
        // read, so it cannot reach the message.
        if (key == "host" || (key == "hostaddr" && host.empty()))
            host = value;
        else if (key == "port")
            port = value;
        else if (key == "dbname")
            db = value;
        else if (key == "user")
            user = value;
    }
    PQconninfoFree(options);
    if (host.empty())
        host = "localhost";
    if (db.empty())
        db = user;
    return "postgresql " + host + (port.empty() ? "" : ":" + port) + "/" + db;
}

bool IsRetryable(const StoreError &Error)
{
    // Await appends the SQLSTATE in brackets to every server error, so the deadlock and
    // serialisation codes are found in the message text.
    return Error.message.find("[40P01]") != std::string::npos || Error.message.find("[40001]") != std::string::npos;
}

StoreResult<std::unique_ptr<Connection>> Connection::Open(const std::string &Uri, std::chrono::seconds ConnectBound,
                                                          const std::vector<const char *> &Prepared,
                                                          std::chrono::milliseconds Bound)
{
    // ConnectBound is raised to at least 2 seconds before it goes out as connect_timeout.
    const std::string timeout = std::to_string(std::max<long long>(2, ConnectBound.count()));
    // The URI comes last so that what it says wins over these defaults.
    const char *keys[] = {"connect_timeout", "application_name", "keepalives_idle", "dbname", nullptr};
    const char *values[] = {timeout.c_str(), "kurzo-share", "30", Uri.c_str(), nullptr};
    // The final 1 is expand_dbname: the dbname value, here the whole URI, is parsed as a
    // connection string of its own.
    ConnPtr conn(PQconnectdbParams(keys, values, 1));
    if (!conn)
        return StoreError{"out of memory", true};
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return StoreError{"cannot connect: " + Trimmed(PQerrorMessage(conn.get())), true};
    // The server's notices ("already exists, skipping") are not for the user.
    PQsetNoticeProcessor(conn.get(), [](void *, const char *) {}, nullptr);
    // Non-blocking mode keeps the send calls and PQflush from blocking, which the poll loop in
    // Await relies on.
    if (PQsetnonblocking(conn.get(), 1) != 0)
        return StoreError{"cannot use the connection: " + Trimmed(PQerrorMessage(conn.get())), true};
    std::unique_ptr<Connection> self(new Connection(std::move(conn), Bound));
    // The server gives up a little before this side does, so that a slow
    // statement usually ends as an answer and the connection stays usable.
    const auto serverBound = std::max<long long>(100, Bound.count() - Bound.count() / 5);
    auto limited = self->Run(("SET statement_timeout = " + std::to_string(serverBound)).c_str());
    if (auto *error = std::get_if<StoreError>(&limited))
        return *error;
    // Each statement is prepared and awaited before the next is sent, since a connection carries
    // one request at a time; any failure ends Open and the connection is dropped with self.
    for (std::size_t i = 0; i < Prepared.size(); ++i) {
        const std::string name = StatementName(static_cast<int>(i));
        if (!PQsendPrepare(self->conn_.get(), name.c_str(), Prepared[i], 0, nullptr))
            return self->Lost("cannot prepare");
        auto prepared = self->Await("prepare");
        if (auto *error = std::get_if<StoreError>(&prepared))
            return *error;
    }
    return self;
}

StoreError Connection::Lost(std::string Why)
{
    // Marks the connection unusable and reports it unavailable, since libpq could not even send or
    // read.
    broken_ = true;
    return StoreError{Why + ": " + Trimmed(PQerrorMessage(conn_.get())), true};
}

StoreResult<ResultPtr> Connection::Run(int Prepared, const std::vector<std::string> &Params)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    for (const auto &param : Params) {
        values.push_back(param.c_str());
        lengths.push_back(static_cast<int>(param.size()));
    }
    const std::string name = StatementName(Prepared);
    // Parameters go as text (null formats) and results come back as text; the pointers in values
    // refer into Params, which outlives the send.
    if (!PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(Params.size()), values.data(),
                             lengths.data(), nullptr, 0))
        return Lost("cannot send");
    return Await("query");
}

StoreResult<ResultPtr> Connection::Run(const char *Sql, const std::vector<std::string> &Params)
{
    std::vector<const char *> values;
    for (const auto &param : Params)
        values.push_back(param.c_str());
    if (!PQsendQueryParams(conn_.get(), Sql, static_cast<int>(Params.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
        return Lost("cannot send");
    return Await("query");
}

StoreResult<ResultPtr> Connection::Await(const char *What)
{
    // Reset first, so that TimedOut speaks only of this call; one deadline covers both sending and
    // receiving.
    timedOut_ = false;
    const auto deadline = Clock::now() + bound_;
    const int sock = PQsocket(conn_.get());
    const auto wait = [&](short Events) -> bool {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd{sock, Events, 0};
            // Polls in slices of at most one second and goes round again on EINTR; the lambda
            // gives false once the deadline has passed or poll fails otherwise.
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    };
    const auto timedOut = [&] {
        // The server may still be working on it: ask it to stop, and drop the
        // connection either way, since its state is no longer known.
        // PQcancel waits for the server, which may not answer either, so it
        // runs on a thread of its own that nobody waits for.
        if (PGcancel *cancel = PQgetCancel(conn_.get())) {
            std::thread([cancel] {
                char buffer[256];
                PQcancel(cancel, buffer, sizeof buffer);
                PQfreeCancel(cancel);
            }).detach();
        }
        broken_ = true;
        timedOut_ = true;
        return StoreError{std::string(What) + ": no answer from the database in time", true};
    };

    for (;;) {
        // PQflush returns 1 while output is still queued; input is consumed while waiting so that
        // the server's replies cannot stall the sending.
        const int flushed = PQflush(conn_.get());
        if (flushed == 0)
            break;
        if (flushed < 0)
            return Lost(What);
        if (!wait(POLLIN | POLLOUT))
            return timedOut();
        if (!PQconsumeInput(conn_.get()))
            return Lost(What);
    }

    ResultPtr first;
    // Every result is drained until libpq returns null, so the connection is idle for the next
    // statement; only the first result is kept.
    for (;;) {
        while (PQisBusy(conn_.get())) {
            if (!wait(POLLIN))
                return timedOut();
            if (!PQconsumeInput(conn_.get()))
                return Lost(What);
        }
        ResultPtr result(PQgetResult(conn_.get()));
        if (!result)
            break;
        if (!first)
            first = std::move(result);
    }
    // No result at all means the connection went away.
    if (!first)
        return Lost(What);
    const auto status = PQresultStatus(first.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return first;
    const char *state = PQresultErrorField(first.get(), PG_DIAG_SQLSTATE);
    const std::string sqlState = state ? state : "";
    // The bracketed SQLSTATE is what IsRetryable searches for, as in "query: deadlock detected
    // [40P01]".
    StoreError error{std::string(What) + ": " + Trimmed(PQresultErrorMessage(first.get())) +
                     (sqlState.empty() ? "" : " [" + sqlState + "]")};
    error.unavailable = IsUnavailableState(sqlState) || PQstatus(conn_.get()) != CONNECTION_OK;
    // disk_full, io_error, a read-only database: no write goes through, whatever it asks.
    error.refusedWrite = sqlState == "53100" || sqlState == "58030" || sqlState == "25006";
    // A server error on a healthy connection leaves it usable; only a lost connection marks it
    // broken.
    if (PQstatus(conn_.get()) != CONNECTION_OK)
        broken_ = true;
    return error;
}

bool Connection::TakeNotifications(std::vector<std::string> &Payloads)
{
    // Reads whatever the socket holds without waiting; a failed read marks the connection broken.
    if (!PQconsumeInput(conn_.get())) {
        broken_ = true;
        return false;
    }
    // Payloads are appended, not replaced; a notification without a payload adds an empty string.
    while (PGnotify *note = PQnotifies(conn_.get())) {
        Payloads.emplace_back(note->extra ? note->extra : "");
        PQfreemem(note);
    }
    return !Broken();
}

std::string PlainArray(const std::vector<std::string> &Items)
{
    // Elements go in unquoted, so they must hold no commas, braces or quotes: {"1","2"} gives
    // {1,2}, and an empty vector gives {}.
    std::string out(1, '{');
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (i)
            out += ',';
        out += Items[i];
    }
    out += '}';
    return out;
}

std::string TextArray(const std::vector<std::string> &Items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (const char c : Items[i]) {
            // Backslash and double quote get a backslash, so a"b becomes "a\"b"; an empty vector
            // gives {} and an empty element "".
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

} // namespace KurzoShare::Pg
