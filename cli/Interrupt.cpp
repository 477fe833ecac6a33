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
    farewell = std::move(Bytes);
    farewellText.store(&farewell);
}

InterruptWatch::InterruptWatch()
{
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &Signals, nullptr) != 0)
        return;
    // Kept for the process's life: it only ever waits in sigwait.
    std::thread([this, Signals] {
        for (int Count = 0;; ++Count) {
            int Signal = 0;
            if (sigwait(&Signals, &Signal) != 0)
                continue;
            if (Count > 0 || blockedOnInput.load()) {
                std::fflush(stdout);
                if (const std::string *Text = farewellText.load())
                    [[maybe_unused]] const ssize_t N = ::write(STDERR_FILENO, Text->data(), Text->size());
                ::_exit(ExitInterrupted);
            }
            source.request_stop();
        }
    }).detach();
}

} // namespace KurzoCli
