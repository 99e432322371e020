#pragma once

#include <chrono>
#include <memory>

namespace Protocols {

// Work a protocol left to end on its own when it stopped or was removed, so
// that the stop waited for no peer: a database's history writers storing and
// counting what they still hold, say. The process's stop waits for it before
// it reports the protocols stopped (see ProtocolManager::DisconnectAllAsync),
// each piece at most until its own deadline. Thread-safe.
class LingeringWork {
public:
    using Clock = std::chrono::steady_clock;

    // Counts one piece of work until the token returned is dropped; past
    // deadline it is no longer waited for.
    static std::shared_ptr<void> Begin(Clock::time_point deadline);
    // Whether a piece is left that has not passed its deadline.
    static bool Waiting();
};

}  // namespace Protocols
