#include "startup_trace.h"

#include <chrono>
#include <cstdio>

namespace service {

void TraceStartup(const char* stage) {
    using namespace std::chrono;
    static const steady_clock::time_point reference = steady_clock::now();
    const long long wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const long long elapsedMs = duration_cast<milliseconds>(steady_clock::now() - reference).count();
    std::fprintf(stderr, "korvane_startup timestamp_ms=%lld elapsed_ms=%lld stage=%s\n", wallMs, elapsedMs, stage);
    std::fflush(stderr);
}

}  // namespace service
