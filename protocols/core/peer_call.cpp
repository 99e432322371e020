#include "peer_call.h"

#include <atomic>
#include <thread>

namespace Protocols {

namespace {

// Calls whose threads are still alive. Never destroyed: a call may end
// while the process's statics go.
std::atomic<int>& Waiting()
{
    static auto* waiting = new std::atomic<int>(0);
    return *waiting;
}

}  // namespace

bool StartDetachedPeerCall(std::function<void()> work)
{
    if (++Waiting() > kMostPeerCallsWaiting) {
        --Waiting();
        return false;
    }
    std::thread([work = std::move(work)] {
        work();
        --Waiting();
    }).detach();
    return true;
}

}  // namespace Protocols
