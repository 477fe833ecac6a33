#pragma once
// A process's resident memory now and at its peak, from /proc/PID/status.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace KurzoShareTest {

struct Memory {
    long rssKiB = -1;
    long hwmKiB = -1;
};

inline Memory MemoryOf(pid_t Pid)
{
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            memory.rssKiB = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            memory.hwmKiB = std::atol(line.c_str() + 6);
    }
    return memory;
}

} // namespace KurzoShareTest
