#pragma once
// A share page on 127.0.0.1 for the window tests, and settings that point at it.

#include "Ports.h"
#include "ServiceSettings.h"

#include <httplib.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A share page on 127.0.0.1 that answers the first FailFirst requests without
// a short link, then with one; or, when Hang, takes requests and never answers.
class SharePage {
public:
    explicit SharePage(int FailFirst, bool Hang = false) : failFirst(FailFirst), hang(Hang)
    {
        server.Get("/index.php", [this](const httplib::Request &Request, httplib::Response &Response) {
            const int n = ++requestCount;
            {
                std::lock_guard lock(mutex);
                longLinks.push_back(Request.get_param_value("url"));
            }
            if (hang) {
                while (!released)
                    std::this_thread::sleep_for(10ms);
                return;
            }
            std::this_thread::sleep_for(5ms);  // long enough for the window to show progress
            if (n > failFirst) {
                Response.set_content("<html><body><form><input type=\"hidden\" name=\"shorturl\" "
                                     "value=\"" + shortLink() + "\"/></form></body></html>",
                                     "text/html");
            } else {
                std::lock_guard lock(mutex);
                Response.status = failStatus;
                Response.set_content("<html><head><title>" + failTitle +
                                         "</title></head><body>busy, try again</body></html>",
                                     "text/html; charset=utf-8");
            }
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(1ms);
    }

    ~SharePage()
    {
        released = true;
        server.stop();
        thread.join();
    }

    // How the failing answers come: their status and page title.
    void failWith(int Status, const std::string &Title)
    {
        std::lock_guard lock(mutex);
        failStatus = Status;
        failTitle = Title;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    std::string shortLink() const { return "http://127.0.0.1:" + std::to_string(port) + "/s/Kz01"; }
    int requests() const { return requestCount; }
    std::vector<std::string> sentLongLinks() const
    {
        std::lock_guard lock(mutex);
        return longLinks;
    }

    int port = 0;

private:
    const int failFirst;
    const bool hang;
    httplib::Server server;
    std::thread thread;
    std::atomic<int> requestCount{0};
    std::atomic<bool> released{false};
    mutable std::mutex mutex;
    std::vector<std::string> longLinks;
    int failStatus = 200;
    std::string failTitle;
};

// A port on 127.0.0.1 that refuses connections for as long as this lives:
// bound, so that nothing else can take it, but not listening.
class RefusingPort {
public:
    int port() const { return held.port(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

private:
    KurzoTest::HeldPort held{KurzoTest::HeldPort::Mode::Refusing};
};

GetLinks::ServiceSettings SettingsFor(const QString &Host)
{
    GetLinks::ServiceSettings s;
    s.ShareServiceHost = Host.toStdString();
    s.ShareAppKey = "0123456789abcdef0123456789abcdef";
    s.ShareAntiForgeryValue = "4321";
    s.ShortLinkHost = Host.toStdString();
    s.UpdateSiteHost = "127.0.0.1:9";
    s.FunPageUrl = "http://127.0.0.1:9/fun";
    s.MakerSiteText = "kurzo";
    return s;
}

} // namespace
