#include "Receiver.h"

#include <algorithm>
#include <cctype>

namespace KurzoHookTest {
namespace {

std::string Lower(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
    return Text;
}

} // namespace

std::string Delivery::header(std::string_view Name) const
{
    const std::string lower = Lower(head);
    const std::string needle = "\r\n" + Lower(std::string(Name)) + ":";
    const auto at = lower.find(needle);
    if (at == std::string::npos)
        return {};
    auto start = at + needle.size();
    while (start < head.size() && head[start] == ' ')
        ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

void Receiver::handle(KurzoTest::Connection &C)
{
    Delivery got;
    got.head = C.request.substr(0, C.request.find("\r\n\r\n") + 4);
    const std::string length = got.header("Content-Length");
    if (length.empty() || !C.readBody(std::stoul(length)))
        return;
    got.body = C.request.substr(got.head.size());
    got.at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(got);
    }
    came_.notify_all();
    if (failFirst_.load() > 0) {
        --failFirst_;
        C.send(KurzoTest::HttpAnswer("try later", 500));
        return;
    }
    switch (how_.load()) {
    case Answers::Ok:
        C.send(KurzoTest::HttpAnswer("ok"));
        break;
    case Answers::Fail:
        C.send(KurzoTest::HttpAnswer("broken", 500));
        break;
    case Answers::Hang:
        C.pause(std::chrono::seconds(60));
        break;
    case Answers::CloseMidAnswer:
        C.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhalf");
        break;
    case Answers::Redirect:
        C.send(KurzoTest::HttpAnswer("", 302, "Location: " + redirectTo_ + "\r\n"));
        break;
    }
}

} // namespace KurzoHookTest
