#include "store/postgresql/PgListener.h"

#include <poll.h>

namespace KurzoShare::Pg {
namespace {

using namespace std::chrono_literals;

// How often the thread looks up from its socket to see whether it should stop.
constexpr int WakeMs = 200;
constexpr auto ConnectBound = 5s;
constexpr auto RetryEvery = 1s;

} // namespace

Listener::Listener(std::string Uri, std::string Channel, Changed OnChange, Missed OnMissed)
    : uri_(std::move(Uri)), channel_(std::move(Channel)), changed_(std::move(OnChange)), missed_(std::move(OnMissed))
{
    thread_ = std::thread([this] { Run(); });
}

Listener::~Listener()
{
    stopping_ = true;
    thread_.join();
}

bool Listener::Listen(std::unique_ptr<Connection> &Conn)
{
    auto opened = Connection::Open(uri_, ConnectBound, {});
    if (!std::holds_alternative<std::unique_ptr<Connection>>(opened))
        return false;
    Conn = std::move(std::get<std::unique_ptr<Connection>>(opened));
    // The channel is a fixed word of this program's, not anything a request brought.
    auto listening = Conn->Run(("LISTEN " + channel_).c_str());
    return std::holds_alternative<ResultPtr>(listening);
}

void Listener::Run()
{
    std::unique_ptr<Connection> conn;
    bool first = true;
    while (!stopping_) {
        if (!conn || conn->Broken()) {
            conn.reset();
            if (!Listen(conn)) {
                conn.reset();
                for (auto waited = 0ms; waited < RetryEvery && !stopping_; waited += std::chrono::milliseconds(WakeMs))
                    std::this_thread::sleep_for(std::chrono::milliseconds(WakeMs));
                continue;
            }
            // Changes made while nobody listened went unheard.
            if (!first)
                missed_();
            first = false;
        }
        // Read whether or not the socket woke: LISTEN's own answer may have brought notifications along.
        pollfd fd{conn->Socket(), POLLIN, 0};
        ::poll(&fd, 1, WakeMs);
        std::vector<std::string> codes;
        const bool alive = conn->TakeNotifications(codes);
        for (const auto &code : codes)
            changed_(code);
        if (!alive)
            conn.reset();
    }
}

} // namespace KurzoShare::Pg
