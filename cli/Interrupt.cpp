/*
 * Builds the stop machinery. The constructor blocks SIGINT and SIGTERM in the calling thread, then
 * starts a detached watcher thread that takes them with sigwait. The first signal asks the shared
 * stop_source to stop. A second signal, or one that comes while standard input is awaited, flushes
 * standard output, writes the farewell and exits with ExitInterrupted.
 */
#include "Interrupt.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace KurzoCli {

void InterruptWatch::setFarewell(std::string Bytes)
{
    shared->farewell = std::move(Bytes);
    // The pointer is stored only after the string is assigned, so a watcher that loads it sees the
    // whole farewell.
    shared->farewellText.store(&shared->farewell);
}

InterruptWatch::InterruptWatch() : shared(new Shared)
{
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    // If blocking fails, no watcher starts and the signals keep their default action.
    if (pthread_sigmask(SIG_BLOCK, &Signals, nullptr) != 0)
        return;
    // Kept for the process's life: it only ever waits in sigwait.
    std::thread([State = shared, Signals] {
        for (int Count = 0;; ++Count) {
            int Signal = 0;
            if (sigwait(&Signals, &Signal) != 0)
                continue;
            if (Count > 0 || State->blockedOnInput.load()) {
                std::fflush(stdout);
                if (const std::string *Text = State->farewellText.load())
                    [[maybe_unused]] const ssize_t N = ::write(STDERR_FILENO, Text->data(), Text->size());
                ::_exit(ExitInterrupted);
            }
            State->source.request_stop();
        }
    }).detach();
}

} // namespace KurzoCli
