#pragma once

#include <chrono>

namespace runtime {

// Bounds what is left of a program once its orderly stop is done (what it
// must save, write and flush is out): the teardown of Qt and the libraries,
// which can wait on work nothing can cut short. Qt waits, when the
// application object goes, for every host-name look-up still running, and a
// look-up asking name servers that never answer runs for as long as the
// resolver keeps trying (30 s with three of them). Past bound the process
// ends with exitCode, the code the stop decided, without the rest of the
// teardown. Call once, on the way out, after the stop.
void BoundTeardown(int exitCode, std::chrono::milliseconds bound);

// Time enough for a teardown that waits on nothing.
inline constexpr std::chrono::milliseconds kTeardownBound{3000};

}  // namespace runtime
