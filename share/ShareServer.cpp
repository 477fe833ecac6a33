#include "ShareServer.h"

#include "Fd.h"

#include "Html.h"
#include "ShortCode.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace KurzoShare {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// httplib 0.11.4 reads a request line or a header line into memory until its
// end, and a chunked body without limit, and it holds a worker thread for
// every connection that sends nothing or trickles. So connections wait in
// a lobby (one epoll thread) until their whole head has arrived, within
// these bounds, and only then get a worker.
constexpr std::size_t MaxHeadBytes = 16 * 1024;  // request line 8 KiB + headers
constexpr auto HeadDeadline = 10s;               // the whole head, from its wait's start
constexpr std::size_t MaxWaitingCeiling = 1024;  // at most this many waiting connections
// A keep-alive client's next request usually follows within a loopback round
// trip; a worker waits this long for it before handing the connection back
// to the lobby, so a busy client skips the lobby's hand-offs while a slow
// one still costs a worker no more than this per answered request.
constexpr auto NextRequestLinger = 2ms;


struct Connection {
    Fd sock;
    std::string head;           // bytes read but not yet taken by httplib
    Clock::time_point since{};  // start of the wait for this request
    std::size_t served = 0;
    std::string peerIp;         // looked up once, for every request's log line
    int peerPort = -1;
    bool lingerSet = false;     // the receive time-out is the worker's linger
};

bool HeadComplete(const std::string &Bytes)
{
    // httplib ends a head at a CRLF line that follows a line's LF.
    return Bytes.find("\n\r\n") != std::string::npos;
}

// Best effort on a non-blocking socket that is about to be closed.
void SendFinal(int Sock, std::string_view Status)
{
    const std::string text = "HTTP/1.1 " + std::string(Status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const auto sent = ::send(Sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int MillisLeft(Clock::time_point Deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

bool WaitFor(int Sock, short Events, Clock::time_point Deadline)
{
    for (;;) {
        pollfd pfd{Sock, Events, 0};
        const int ready = ::poll(&pfd, 1, MillisLeft(Deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void AddressOf(int Sock, bool Peer, std::string &Ip, int &Port)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    auto *raw = reinterpret_cast<sockaddr *>(&addr);
    if ((Peer ? ::getpeername(Sock, raw, &size) : ::getsockname(Sock, raw, &size)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<sockaddr_in *>(&addr);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        Port = ntohs(v4->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<sockaddr_in6 *>(&addr);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        Port = ntohs(v6->sin6_port);
    }
    Ip = text;
}

// httplib's view of one request: the head already read, then the socket
// within a byte budget and the read and write timeouts.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(Connection &Conn, std::size_t Budget, std::chrono::microseconds ReadTimeout,
                  std::chrono::microseconds WriteTimeout)
        : conn_(Conn), budget_(Budget), readTimeout_(ReadTimeout), writeTimeout_(WriteTimeout) {}
    ~GuardedStream() override { conn_.head.erase(0, taken_); }

    // httplib writes an answer a header line at a time; they are gathered
    // here and sent together. False when the peer can't take them in time.
    bool Flush()
    {
        std::string_view left = out_;
        const auto deadline = Clock::now() + writeTimeout_;
        while (!left.empty()) {
            const ssize_t n = ::send(conn_.sock.get(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                left.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(conn_.sock.get(), POLLOUT, deadline))
                    return false;
            } else {
                return false;
            }
        }
        out_.clear();
        return true;
    }

    bool is_readable() const override
    {
        return taken_ < conn_.head.size() ||
               (budget_ > 0 && WaitFor(conn_.sock.get(), POLLIN, Clock::now() + readTimeout_));
    }
    bool is_writable() const override { return true; }
    ssize_t read(char *Ptr, size_t Size) override
    {
        if (taken_ < conn_.head.size()) {
            const std::size_t n = std::min(Size, conn_.head.size() - taken_);
            std::copy_n(conn_.head.data() + taken_, n, Ptr);
            taken_ += n;
            return static_cast<ssize_t>(n);
        }
        if (budget_ == 0 || !WaitFor(conn_.sock.get(), POLLIN, Clock::now() + readTimeout_))
            return -1;
        const ssize_t n = ::recv(conn_.sock.get(), Ptr, std::min(Size, budget_), 0);
        if (n > 0)
            budget_ -= static_cast<std::size_t>(n);
        return n;
    }
    ssize_t write(const char *Ptr, size_t Size) override
    {
        out_.append(Ptr, Size);
        if (out_.size() >= FlushBytes && !Flush())
            return -1;
        return static_cast<ssize_t>(Size);
    }
    void get_remote_ip_and_port(std::string &Ip, int &Port) const override
    {
        if (conn_.peerPort < 0)
            AddressOf(conn_.sock.get(), true, conn_.peerIp, conn_.peerPort);
        Ip = conn_.peerIp;
        Port = conn_.peerPort;
    }
    void get_local_ip_and_port(std::string &Ip, int &Port) const override
    {
        AddressOf(conn_.sock.get(), false, Ip, Port);
    }
    socket_t socket() const override { return conn_.sock.get(); }

private:
    static constexpr std::size_t FlushBytes = 64 * 1024;
    Connection &conn_;
    std::string out_;
    std::size_t taken_ = 0;
    std::size_t budget_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
};

// The accept loop hands each socket straight to the lobby.
class InlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> Fn) override { Fn(); }
    void shutdown() override {}
};

// Set by the pre-routing handler on the worker's thread: this request's
// connection ends after the answer.
thread_local bool closeAfterAnswer = false;

} // namespace

class GuardedServer final : public httplib::Server {
public:
    GuardedServer()
    {
        new_task_queue = [] { return new InlineQueue; };
        rlimit files{};
        std::size_t room = MaxWaitingCeiling;
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            room = std::min<std::size_t>(room, std::max<std::size_t>(files.rlim_cur / 2, 16));
        maxWaiting_ = room;
    }
    ~GuardedServer() override { StopGuard(); }

    void StartGuard(std::size_t Workers)
    {
        stopping_ = false;
        epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
        wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_.get();
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
        // httplib 0.11.4 listens with a backlog of 5: bursts of connections
        // overflowed it and their clients waited a second or more to retry.
        ::listen(svr_sock_, SOMAXCONN);
        lobby_ = std::thread([this] { Lobby(); });
        for (std::size_t i = 0; i < Workers; ++i)
            workers_.emplace_back([this] { Work(); });
    }

    void StopGuard()
    {
        if (!lobby_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        Wake();
        ready_.notify_all();
        lobby_.join();
        for (auto &worker : workers_)
            worker.join();
        workers_.clear();
        std::lock_guard lock(mutex_);
        incoming_.clear();
        queue_.clear();
    }

private:
    bool process_and_close_socket(socket_t Sock) override
    {
        Connection conn;
        conn.sock = Fd(Sock);
        conn.since = Clock::now();
        Enter(std::move(conn));
        return true;
    }

    void Wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
    }

    void Enter(Connection Conn)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            incoming_.push_back(std::move(Conn));
        }
        Wake();
    }

    void Dispatch(Connection Conn)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(Conn));
        }
        ready_.notify_one();
    }

    // Reads what has arrived; false when the connection is done with.
    bool Take(Connection &Conn)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(Conn.sock.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                Conn.head.append(buffer, static_cast<std::size_t>(n));
                if (Conn.head.size() > MaxHeadBytes) {
                    SendFinal(Conn.sock.get(), "431 Request Header Fields Too Large");
                    return false;
                }
                // A whole head is enough for now; the rest is read when needed.
                if (HeadComplete(Conn.head))
                    return true;
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    void Lobby()
    {
        std::unordered_map<int, Connection> waiting;
        const auto forget = [&](int Sock) {
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, Sock, nullptr);
            waiting.erase(Sock);
        };
        const auto admit = [&](Connection Conn) {
            if (HeadComplete(Conn.head))
                return Dispatch(std::move(Conn));
            if (waiting.size() >= maxWaiting_) {
                // Full: the connection that has waited longest makes room.
                auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto &A, const auto &B) {
                    return A.second.since < B.second.since;
                });
                forget(oldest->first);
            }
            const int sock = Conn.sock.get();
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = sock;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, sock, &event) == 0)
                waiting.emplace(sock, std::move(Conn));
        };
        auto lastSweep = Clock::now();
        epoll_event events[256];
        for (;;) {
            const int count = ::epoll_wait(epoll_.get(), events, 256, 100);
            std::deque<Connection> arrived;
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    break;
                arrived.swap(incoming_);
            }
            for (int i = 0; i < count; ++i) {
                const int sock = events[i].data.fd;
                if (sock == wake_.get()) {
                    std::uint64_t drained = 0;
                    [[maybe_unused]] const auto n = ::read(wake_.get(), &drained, sizeof drained);
                    continue;
                }
                const auto found = waiting.find(sock);
                if (found == waiting.end())
                    continue;
                if (!Take(found->second)) {
                    forget(sock);
                } else if (HeadComplete(found->second.head)) {
                    Connection conn = std::move(found->second);
                    forget(sock);
                    Dispatch(std::move(conn));
                }
            }
            for (auto &conn : arrived)
                admit(std::move(conn));
            const auto now = Clock::now();
            if (now - lastSweep < 100ms)
                continue;
            lastSweep = now;
            const auto idleFor = std::chrono::seconds(keep_alive_timeout_sec_);
            for (auto it = waiting.begin(); it != waiting.end();) {
                const auto waited = now - it->second.since;
                const bool expired = it->second.head.empty() ? waited > idleFor : waited > HeadDeadline;
                if (!expired) {
                    ++it;
                    continue;
                }
                if (!it->second.head.empty())
                    SendFinal(it->first, "408 Request Timeout");
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
                it = waiting.erase(it);
            }
        }
    }

    void Work()
    {
        const auto readTimeout = std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_);
        const auto writeTimeout = std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
        for (;;) {
            Connection conn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                conn = std::move(queue_.front());
                queue_.pop_front();
            }
            for (;;) {
                closeAfterAnswer = false;
                const bool last = ++conn.served >= keep_alive_max_count_;
                bool closed = false;
                bool ok = false;
                {
                    GuardedStream stream(conn, payload_max_length_,
                                         std::chrono::duration_cast<std::chrono::microseconds>(readTimeout),
                                         std::chrono::duration_cast<std::chrono::microseconds>(writeTimeout));
                    ok = process_request(stream, last, closed, nullptr);
                    // A refused request's answer is sent too, before the close.
                    ok = stream.Flush() && ok;
                }
                if (!ok || closed || last || closeAfterAnswer)
                    break;  // conn closes here
                conn.since = Clock::now();
                const NextRequest next = AwaitNextRequest(conn);
                if (next == NextRequest::Here && !Stopping())
                    continue;
                if (next == NextRequest::Later)
                    Enter(std::move(conn));
                break;
            }
        }
    }

    bool Stopping()
    {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Another connection's head is waiting for a worker.
    bool OthersWaiting()
    {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }

    enum class NextRequest { Here, Later, Gone };

    // Whether the connection's next head is complete within the linger; never
    // while another connection waits for a worker, so that none is starved.
    NextRequest AwaitNextRequest(Connection &Conn)
    {
        if (OthersWaiting())
            return NextRequest::Later;
        if (HeadComplete(Conn.head))
            return NextRequest::Here;
        // One receive that waits at most the linger (the socket's receive
        // time-out), rather than a poll and then a receive.
        if (!Conn.lingerSet) {
            const timeval linger{0, static_cast<suseconds_t>(
                                        std::chrono::microseconds(NextRequestLinger).count())};
            ::setsockopt(Conn.sock.get(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
            Conn.lingerSet = true;
        }
        char buffer[4096];
        const ssize_t n = ::recv(Conn.sock.get(), buffer, sizeof buffer, 0);
        if (n == 0)
            return NextRequest::Gone;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? NextRequest::Later
                                                                           : NextRequest::Gone;
        Conn.head.append(buffer, static_cast<std::size_t>(n));
        if (Conn.head.size() > MaxHeadBytes) {
            SendFinal(Conn.sock.get(), "431 Request Header Fields Too Large");
            return NextRequest::Gone;
        }
        return HeadComplete(Conn.head) ? NextRequest::Here : NextRequest::Later;
    }

    std::size_t maxWaiting_ = MaxWaitingCeiling;
    Fd epoll_;
    Fd wake_;
    std::thread lobby_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool stopping_ = false;
    std::deque<Connection> incoming_;  // from the accept loop and the workers
    std::deque<Connection> queue_;     // whole heads waiting for a worker
};

// One line per request, written by a thread of its own in a batch every
// 50 ms: a busy service then makes a few writes a second, not one per
// request. What waits is bounded; past the bound lines are counted, not kept.
class RequestLog {
public:
    explicit RequestLog(std::FILE *Out) : out_(Out)
    {
        if (out_ != nullptr)
            writer_ = std::thread([this] { Loop(); });
    }
    ~RequestLog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (writer_.joinable())
            writer_.join();
    }
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    void Line(std::string_view Text)
    {
        if (out_ == nullptr)
            return;
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        const std::size_t stampSize = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::lock_guard lock(mutex_);
        if (pending_.size() > MaxPendingBytes) {
            ++dropped_;
            return;
        }
        pending_.append(stamp, stampSize);
        pending_ += " kurzo-share: ";
        pending_ += Text;
        pending_ += '\n';
    }

private:
    static constexpr std::size_t MaxPendingBytes = 1024 * 1024;

    void Loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, 50ms, [this] { return done_; });
            std::string batch;
            batch.swap(pending_);
            const std::size_t dropped = std::exchange(dropped_, 0);
            const bool last = done_;
            lock.unlock();
            if (dropped > 0)
                batch += "kurzo-share: " + std::to_string(dropped) + " log lines dropped (output too slow)\n";
            if (!batch.empty()) {
                std::fwrite(batch.data(), 1, batch.size(), out_);
                std::fflush(out_);
            }
            if (last)
                return;
            lock.lock();
        }
    }

    std::FILE *out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::size_t dropped_ = 0;
    bool done_ = false;
    std::thread writer_;
};

struct ShareServer::Http {
    explicit Http(std::FILE *Log) : log(Log) {}
    RequestLog log;
    GuardedServer server;
};

namespace {

constexpr const char *HtmlType = "text/html; charset=utf-8";

// Request paths come from strangers: keep the log one line of printable text.
std::string Printable(std::string_view Text, std::size_t Max = 200)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : Text.substr(0, Max)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    if (Text.size() > Max)
        out += "...";
    return out;
}

std::string RawQuery(const httplib::Request &Req)
{
    const auto mark = Req.target.find('?');
    return mark == std::string::npos ? std::string() : Req.target.substr(mark + 1);
}

// Every page goes out with these; a redirect, which has no body, without.
void SendPage(httplib::Response &Res, int Status, std::string Body)
{
    Res.status = Status;
    Res.set_header("Cache-Control", "no-store");
    Res.set_header("X-Content-Type-Options", "nosniff");
    Res.set_header("Referrer-Policy", "no-referrer");
    Res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    Res.set_content(std::move(Body), HtmlType);
}

void SendError(httplib::Response &Res, int Status, std::string_view Reason)
{
    SendPage(Res, Status, ErrorPage(Status, Reason));
}

// "/" and a code of 7 letters and digits, but not the one fixed page of that form.
bool IsShortLinkPath(std::string_view Path)
{
    return Path.size() == 8 && Path[0] == '/' && Path != "/healthz" &&
           std::all_of(Path.begin() + 1, Path.end(), [](char C) {
               return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
           });
}


} // namespace

std::variant<std::unique_ptr<ShareServer>, std::string> ShareServer::Create(ShareConfig Config)
{
    if (Config.appKeys.empty() || Config.antiForgery.empty())
        return std::string("no app key or anti-forgery value");
    std::unique_ptr<ShareServer> self(new ShareServer());
    self->config_ = std::move(Config);
    const ShareConfig &config = self->config_;

    StoreOptions storeOptions;
    storeOptions.location = config.db.string();
    auto opened = LinkStore::Open(std::move(storeOptions));
    if (auto *error = std::get_if<StoreError>(&opened))
        return "database " + config.db.string() + ": " + error->message;
    self->store_ = std::move(std::get<0>(opened));

    self->http_ = std::make_unique<Http>(config.log);
    httplib::Server &server = self->http_->server;
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(64 * 1024);
    server.set_tcp_nodelay(true);
    // httplib's default adds SO_REUSEPORT, which would let a second service
    // share the port silently; a busy port must be an error.
    server.set_socket_options([](int Sock) {
        int on = 1;
        ::setsockopt(Sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });

    if (config.listen.port == 0) {
        self->port_ = server.bind_to_any_port(config.listen.host);
    } else if (server.bind_to_port(config.listen.host, config.listen.port)) {
        self->port_ = config.listen.port;
    } else {
        self->port_ = -1;
    }
    if (self->port_ <= 0)
        return "cannot listen on " + config.listen.ToString();

    HostPort bound{config.listen.host, self->port_};
    if (config.publicHost) {
        self->public_ = *config.publicHost;
    } else {
        // A wildcard address is no place to send a browser to.
        self->public_ = bound;
        if (bound.host == "0.0.0.0" || bound.host == "::")
            self->public_.host = "127.0.0.1";
    }
    self->rules_.appKeys = config.appKeys;
    self->rules_.antiForgery = config.antiForgery;
    self->rules_.ownHosts = {self->public_, bound};
    self->Routes();
    return self;
}

ShareServer::~ShareServer()
{
    Stop();
}

void ShareServer::Routes()
{
    httplib::Server &server = http_->server;
    RequestLog *log = &http_->log;

    server.Get("/healthz", [](const httplib::Request &, httplib::Response &Res) {
        Res.set_header("Cache-Control", "no-store");
        Res.set_header("X-Content-Type-Options", "nosniff");
        Res.set_content("ok", "text/plain; charset=utf-8");
    });

    server.Get("/index.php", [this, log](const httplib::Request &Req, httplib::Response &Res) {
        auto parsed = ParseShareRequest(RawQuery(Req), rules_);
        if (const auto *refusal = std::get_if<Refusal>(&parsed))
            return SendError(Res, refusal->status, refusal->reason);
        const std::string &longLink = std::get<ShareRequest>(parsed).longLink;
        auto stored = store_->ShortenNow(longLink);
        if (const auto *error = std::get_if<StoreError>(&stored)) {
            log->Line("store: " + Printable(error->message));
            return SendError(Res, 503, "暂时无法保存短网址，请稍后再试。");
        }
        if (!std::holds_alternative<Shortened>(stored))
            return SendError(Res, 503, "暂时无法保存短网址，请稍后再试。");
        const auto &code = std::get<Shortened>(stored).code;
        SendPage(Res, 200, SharePage("http://" + public_.ToString() + "/" + code, longLink));
    });

    server.Get("/fun", [](const httplib::Request &, httplib::Response &Res) {
        SendPage(Res, 200, FunPage());
    });

    server.Get("/", [this](const httplib::Request &Req, httplib::Response &Res) {
        auto pairs = ParseQuery(RawQuery(Req));
        if (!pairs)
            return SendError(Res, 400, "请求中的参数编码有误。");
        std::string qq;
        for (const auto &[key, value] : *pairs)
            if (key == "qq")
                qq = value;
        SendPage(Res, 200, UpdatePage(qq, ProductCode, config_.latestVersion));
    });

    // Short links are most of the traffic: they are answered from the
    // pre-routing handler below, without httplib's regex route matching.
    // HEAD gets the same head without the body.
    const auto redirect = [this, log](std::string_view Code, httplib::Response &Res) {
        auto found = store_->Find(Code);
        if (const auto *error = std::get_if<StoreError>(&found)) {
            log->Line("store: " + Printable(error->message));
            return SendError(Res, 503, "暂时无法读取短网址，请稍后再试。");
        }
        const auto &link = std::get<std::optional<std::string>>(found);
        // Unknown codes are the common miss: their page is made once.
        static const std::string unknownCodePage = ErrorPage(404, "没有这个短网址。");
        if (!link)
            return SendPage(Res, 404, unknownCodePage);
        Res.set_header("Cache-Control", "private, max-age=0");
        Res.set_redirect(*link, 302);
    };

    // No route takes a body, and httplib 0.11.4 would read a chunked one
    // without limit (or, for GET, parse it as the next request): refuse any
    // request with a body, and any method but GET and HEAD, before a byte of
    // the body is read, and end the connection after the answer.
    server.set_pre_routing_handler([redirect](const httplib::Request &Req, httplib::Response &Res) {
        const bool readable = Req.method == "GET" || Req.method == "HEAD";
        const bool body = Req.has_header("Transfer-Encoding") ||
                          (Req.has_header("Content-Length") && Req.get_header_value("Content-Length") != "0");
        if (readable && !body) {
            if (!IsShortLinkPath(Req.path))
                return httplib::Server::HandlerResponse::Unhandled;
            redirect(std::string_view(Req.path).substr(1), Res);
            return httplib::Server::HandlerResponse::Handled;
        }
        closeAfterAnswer = true;
        Res.set_header("Connection", "close");
        if (!readable) {
            Res.set_header("Allow", "GET, HEAD");
            SendError(Res, 405, "这个服务只接受 GET 和 HEAD 请求。");
        } else {
            SendError(Res, 400, "这个服务不接受带请求体的请求。");
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    // httplib's own refusals (unknown path, too long a request line, ...) get a page too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &Res) {
        if (!Res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        SendError(Res, Res.status,
                  Res.status == 404 ? "没有这个页面。" : "服务无法处理这个请求。");
        return httplib::Server::HandlerResponse::Handled;
    }));

    server.set_exception_handler(
        [log](const httplib::Request &, httplib::Response &Res, std::exception_ptr Error) {
            std::string what = "unknown";
            try {
                if (Error)
                    std::rethrow_exception(Error);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            log->Line("handler failed: " + Printable(what));
            SendError(Res, 500, "服务内部错误。");
        });

    server.set_logger([log](const httplib::Request &Req, const httplib::Response &Res) {
        log->Line(Printable(Req.remote_addr) + " " + Printable(Req.method, 16) + " " +
                         Printable(Req.path) + " " + std::to_string(Res.status));
    });
}

bool ShareServer::Run()
{
    inRun_ = true;
    bool ok = true;
    if (!stopWanted_) {
        http_->server.StartGuard(config_.threads == 0 ? 1 : config_.threads);
        ok = http_->server.listen_after_bind();
        http_->server.StopGuard();
    }
    inRun_ = false;
    return ok;
}

void ShareServer::Stop()
{
    stopWanted_ = true;
    if (!http_)
        return;
    // stop() only acts once the accept loop runs; wait for it if Run is on its way.
    while (inRun_ && !http_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->server.stop();
}

bool ShareServer::IsServing() const
{
    return http_ && http_->server.is_running();
}

} // namespace KurzoShare
