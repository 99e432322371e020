#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Protocols {

// Starts work on a thread of its own, detached: nothing ever waits for it.
// False, and work is not run, while kMostPeerCallsWaiting calls over the
// whole process are still under way, so that a peer that never answers,
// asked again and again, cannot pile threads up without end.
bool StartDetachedPeerCall(std::function<void()> work);
inline constexpr int kMostPeerCallsWaiting = 64;

// One call that may wait on a peer for as long as the peer keeps silent (a
// database's connect, a name look-up), made on a thread of its own, so that
// it holds up that thread alone, never a thread other protocols share. The
// caller learns the result through done, on the call's thread, unless it
// abandoned the call first.
template <typename Result>
class PeerCall {
public:
    using Done = std::function<void(const Result&)>;

    // Runs work; done gets its result, none when work gives none. refused is
    // given at once, on the caller's thread, when too many calls still wait.
    static std::shared_ptr<PeerCall> Start(std::function<std::optional<Result>()> work, Done done,
                                           const Result& refused)
    {
        std::shared_ptr<PeerCall> call(new PeerCall(std::move(done)));
        // The thread holds the call, never its owner.
        const bool started = StartDetachedPeerCall([call, work = std::move(work)] {
            const std::optional<Result> result = work();
            if (result)
                call->Finish(*result);
        });
        if (!started)
            call->Finish(refused);
        return call;
    }
    PeerCall(const PeerCall&) = delete;
    PeerCall& operator=(const PeerCall&) = delete;

    // Once it returns, done is not called: a call still waiting on its peer
    // is left to end on its own. Waits at most for a done call under way,
    // never for the peer.
    void Abandon()
    {
        std::lock_guard guard(lock);
        done = nullptr;
    }

private:
    explicit PeerCall(Done done)
        : done(std::move(done))
    {
    }

    void Finish(const Result& result)
    {
        std::lock_guard guard(lock);
        if (done)
            done(result);
    }

    std::mutex lock;
    Done done;
};

}  // namespace Protocols
