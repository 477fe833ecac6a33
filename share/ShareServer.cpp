#include "ShareServer.h"

#include "Html.h"
#include "ShortCode.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <sys/socket.h>
#include <exception>
#include <mutex>
#include <thread>

namespace KurzoShare {

struct ShareServer::Http {
    httplib::Server server;
};

namespace {

constexpr const char *HtmlType = "text/html; charset=utf-8";

std::mutex logLock;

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

void SendPage(httplib::Response &Res, int Status, std::string Body)
{
    Res.status = Status;
    Res.set_header("Cache-Control", "no-store");
    Res.set_content(std::move(Body), HtmlType);
}

void SendError(httplib::Response &Res, int Status, std::string_view Reason)
{
    SendPage(Res, Status, ErrorPage(Status, Reason));
}

void LogLine(std::FILE *Log, const std::string &Line)
{
    if (Log == nullptr)
        return;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard lock(logLock);
    std::fprintf(Log, "%s kurzo-share: %s\n", stamp, Line.c_str());
    std::fflush(Log);
}

} // namespace

std::variant<std::unique_ptr<ShareServer>, std::string> ShareServer::Create(ShareConfig Config)
{
    if (Config.appKeys.empty() || Config.antiForgery.empty())
        return std::string("no app key or anti-forgery value");
    std::unique_ptr<ShareServer> self(new ShareServer());
    self->config_ = std::move(Config);
    const ShareConfig &config = self->config_;

    auto opened = LinkStore::Open(config.db);
    if (auto *error = std::get_if<StoreError>(&opened))
        return "database " + config.db.string() + ": " + error->message;
    self->store_ = std::move(std::get<0>(opened));

    self->http_ = std::make_unique<Http>();
    httplib::Server &server = self->http_->server;
    const std::size_t threads = config.threads == 0 ? 1 : config.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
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
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy",
                                 "default-src 'none'; style-src 'unsafe-inline'"}});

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
    std::FILE *log = config_.log;

    server.Get("/healthz", [](const httplib::Request &, httplib::Response &Res) {
        Res.set_header("Cache-Control", "no-store");
        Res.set_content("ok", "text/plain; charset=utf-8");
    });

    server.Get("/index.php", [this, log](const httplib::Request &Req, httplib::Response &Res) {
        auto parsed = ParseShareRequest(RawQuery(Req), rules_);
        if (const auto *refusal = std::get_if<Refusal>(&parsed))
            return SendError(Res, refusal->status, refusal->reason);
        const std::string &longLink = std::get<ShareRequest>(parsed).longLink;
        auto stored = store_->Shorten(longLink);
        if (const auto *error = std::get_if<StoreError>(&stored)) {
            LogLine(log, "store: " + Printable(error->message));
            return SendError(Res, 503, "暂时无法保存短网址，请稍后再试。");
        }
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

    // Answers HEAD too: httplib sends the same head without the body.
    server.Get(R"(/([0-9A-Za-z]{7}))", [this, log](const httplib::Request &Req, httplib::Response &Res) {
        auto found = store_->Find(Req.matches[1].str());
        if (const auto *error = std::get_if<StoreError>(&found)) {
            LogLine(log, "store: " + Printable(error->message));
            return SendError(Res, 503, "暂时无法读取短网址，请稍后再试。");
        }
        const auto &link = std::get<std::optional<std::string>>(found);
        if (!link)
            return SendError(Res, 404, "没有这个短网址。");
        Res.set_header("Cache-Control", "private, max-age=0");
        Res.set_redirect(*link, 302);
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
            LogLine(log, "handler failed: " + Printable(what));
            SendError(Res, 500, "服务内部错误。");
        });

    server.set_logger([log](const httplib::Request &Req, const httplib::Response &Res) {
        LogLine(log, Printable(Req.remote_addr) + " " + Printable(Req.method, 16) + " " +
                         Printable(Req.path) + " " + std::to_string(Res.status));
    });
}

bool ShareServer::Run()
{
    inRun_ = true;
    bool ok = true;
    if (!stopWanted_)
        ok = http_->server.listen_after_bind();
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
