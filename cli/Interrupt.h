#pragma once
// Ctrl+C (SIGINT) and SIGTERM as a stop request: the signals are blocked in
// every thread and taken by one watcher thread with sigwait, which asks the
// run to stop. A run then ends within about a second; a second signal, or a
// first one while the program waits for standard input, ends it at once.

#include <atomic>
#include <stop_token>
#include <string>

namespace KurzoCli {

class InterruptWatch {
public:
    // Construct before any other thread starts, so that they inherit the mask.
    InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    std::stop_token token() const { return shared->source.get_token(); }
    bool interrupted() const { return shared->source.stop_requested(); }

    // Whether the main thread is in a wait that a stop request can't end
    // (reading standard input); a signal then ends the program.
    void setBlockedOnInput(bool Blocked) { shared->blockedOnInput.store(Blocked); }

    // What to write to standard error when a signal ends the program, in the
    // locale's character set; set once the locale is known.
    void setFarewell(std::string Bytes);

private:
    // Shared with the watcher thread, which may outlive main: never freed.
    struct Shared {
        std::stop_source source;
        std::atomic<bool> blockedOnInput{false};
        std::string farewell;
        std::atomic<const std::string *> farewellText{nullptr};
    };
    Shared *shared;
};

inline constexpr int ExitInterrupted = 130; // 128 + SIGINT, as shells expect

} // namespace KurzoCli
