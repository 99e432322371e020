#include "teardown_bound.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace runtime {

void BoundTeardown(int exitCode, std::chrono::milliseconds bound)
{
    // Whatever the stop wrote through stdio is out before the teardown can
    // be cut short: _exit flushes nothing.
    std::fflush(nullptr);
    try {
        // Touches nothing the teardown destroys: it may still sleep while
        // the statics go.
        std::thread([exitCode, bound] {
            std::this_thread::sleep_for(bound);
            static constexpr char kNote[] =
                "The teardown after the stop is still waiting (a host-name look-up, say); ending without it\n";
            (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
            ::_exit(exitCode);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the teardown runs unbounded, as it always did.
    }
}

}  // namespace runtime
