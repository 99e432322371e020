#include "busy_load.h"

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

BusyLoad::BusyLoad()
{
    const char* count = std::getenv("KV_BENCH_BUSY_PROCESSES");
    const int processes = count ? std::atoi(count) : 0;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Dies with the benchmark, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
        if (child > 0)
            children.push_back(child);
    }
}

BusyLoad::~BusyLoad()
{
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
}

double BusyLoad::LoadAverage()
{
    double load[1] = {0.0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}
