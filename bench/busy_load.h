#pragma once

#include <sys/types.h>

#include <vector>

// A busy machine for benchmarks: child processes that spin on the CPU for as
// long as the object lives, as the other work of a plant PC does. The count
// comes from KV_BENCH_BUSY_PROCESSES (none when unset).
class BusyLoad {
public:
    BusyLoad();
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int Processes() const { return static_cast<int>(children.size()); }
    // The machine's load average over the last minute.
    static double LoadAverage();

private:
    std::vector<pid_t> children;
};
