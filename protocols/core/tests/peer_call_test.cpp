// The bound on calls that may wait on a silent peer, by what a caller sees:
// with 64 of them waiting in the process one more is refused at once, on its
// caller's thread, and never run; room comes back as calls end.
#include "peer_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Protocols::PeerCall;
using Call = PeerCall<std::string>;
using namespace std::chrono_literals;

// Written out rather than read from the code: a bound raised there must fail
// here, not be followed.
constexpr int kMostWaiting = 64;
const std::string kRefused = "too many calls are still waiting on their peers";

// A peer that keeps every call waiting until it is told to answer some.
class SilentPeer {
public:
    std::optional<std::string> Call()
    {
        std::unique_lock guard(lock);
        const int call = ++calls;
        changed.notify_all();
        changed.wait(guard, [this] { return answersLeft > 0; });
        --answersLeft;
        changed.notify_all();
        return "answer to call " + std::to_string(call);
    }

    void Answer(int count)
    {
        std::lock_guard guard(lock);
        answersLeft += count;
        changed.notify_all();
    }

    // Whether count calls have reached it within a generous time.
    bool Reached(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 30s, [&] { return calls >= count; });
    }

    int Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }

    // Whether count answers were taken by their calls within a generous time.
    bool Taken(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 30s, [&] { return answersLeft <= 0 && calls >= count; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    int answersLeft = 0;
};

// What a call that was turned away told its caller.
struct Refusal {
    bool refused = false;
    std::string said;
    bool onCallersThread = false;
    // Whether the work handed over is gone: a refused call that kept it
    // could still run it.
    bool workDropped = false;
};

// Starts one call past the bound and reports what happened by the time Start
// returned.
Refusal StartOneTooMany(SilentPeer& peer)
{
    Refusal refusal;
    const std::thread::id caller = std::this_thread::get_id();
    const auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByWork = held;
    const std::shared_ptr<Call> call = Call::Start(
        [&peer, held] { return peer.Call(); },
        [&refusal, caller](const std::string& result) {
            refusal.refused = true;
            refusal.said = result;
            refusal.onCallersThread = std::this_thread::get_id() == caller;
        },
        kRefused);
    call->Abandon();
    refusal.workDropped = heldByWork.use_count() == 1;
    return refusal;
}

TEST(PeerCallTest, OneCallMoreThanTheBoundIsRefusedAtOnceAndNeverRunUntilACallEnds)
{
    // Never destroyed: a call the bound failed to refuse may still wait on it
    // when the test ends.
    SilentPeer& peer = *new SilentPeer;
    std::vector<std::shared_ptr<Call>> waiting;
    for (int i = 0; i < kMostWaiting; ++i)
        waiting.push_back(Call::Start([&peer] { return peer.Call(); }, [](const std::string&) {}, kRefused));
    ASSERT_TRUE(peer.Reached(kMostWaiting));

    const Refusal refusal = StartOneTooMany(peer);
    ASSERT_TRUE(refusal.refused) << "call " << kMostWaiting + 1 << " was started while " << kMostWaiting
                                 << " waited";
    EXPECT_EQ(refusal.said, kRefused);
    EXPECT_TRUE(refusal.onCallersThread);
    EXPECT_TRUE(refusal.workDropped);

    // One call ends: its room comes back, and only its room.
    peer.Answer(1);
    ASSERT_TRUE(peer.Taken(kMostWaiting));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::shared_ptr<Call> admitted;
    while (!admitted) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no room came back once a call ended";
        bool refused = false;
        const std::shared_ptr<Call> call = Call::Start(
            [&peer] { return peer.Call(); }, [&refused](const std::string& result) { refused = result == kRefused; },
            kRefused);
        if (refused)
            std::this_thread::sleep_for(1ms);
        else
            admitted = call;
    }
    ASSERT_TRUE(peer.Reached(kMostWaiting + 1));
    EXPECT_TRUE(StartOneTooMany(peer).refused);

    // None of the refused calls ever reached the peer.
    EXPECT_EQ(peer.Calls(), kMostWaiting + 1);
    for (const std::shared_ptr<Call>& call : waiting)
        call->Abandon();
    admitted->Abandon();
    peer.Answer(kMostWaiting);
    EXPECT_TRUE(peer.Taken(kMostWaiting + 1));
}

}  // namespace
