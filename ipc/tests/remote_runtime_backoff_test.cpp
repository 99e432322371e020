// The remote runtime's first reconnect attempt after a loss, against a
// scripted service that drops the connection again and again: the attempt
// never comes before the back-off's earliest moment.
#include "remote_runtime.h"
#include "scripted_service.h"
#include "test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::WaitUntil;

// Answers every request as a service with no protocols and no session would.
void AnswerAsAnEmptyService(QLocalSocket* socket, const ipc::Request& request)
{
    QJsonObject result;
    if (request.method == "protocols.list")
        result = {{"revision", 0}, {"protocols", QJsonArray()}};
    else if (request.method == "auth.status")
        result = {{"signedIn", false}, {"restoreState", "signedOut"}, {"email", ""}};
    ScriptedService::Write(socket, ScriptedService::Answer(request, result));
}

// The first attempt after a loss waits 500 ms spread by at most a fifth
// either way, so never less than 400 ms; it is counted from the loss to the
// attempt's hello. Forty losses in a row: a spread twice as wide brings
// about one attempt in five in early, and so one of the forty all but
// about once in ten thousand runs.
// A late attempt is only as late as a slow machine makes it.
TEST(RemoteRuntimeBackoffTest, TheFirstAttemptAfterALossNeverComesBeforeFourFifthsOfItsDelay)
{
    constexpr int kLosses = 40;
    constexpr long long kEarliestMs = 400;
    constexpr long long kLatestMs = 600;
    // Timers count whole milliseconds; a precise one may fire within one
    // of its moment as the clock here sees it.
    constexpr long long kRoundingMs = 2;
    constexpr long long kLateMs = 2000;
    ScriptedService service;
    std::vector<Clock::time_point> hellos;
    service.SetHandler([&hellos](QLocalSocket* socket, const ipc::Request& request) {
        if (request.method == "hello")
            hellos.push_back(Clock::now());
        AnswerAsAnEmptyService(socket, request);
    });
    ipc::RemoteRuntime runtime;
    std::vector<Clock::time_point> losses;
    int restored = 0;
    QObject::connect(&runtime, &ipc::RemoteRuntime::connectionLost, [&losses] { losses.push_back(Clock::now()); });
    QObject::connect(&runtime, &ipc::RemoteRuntime::connectionRestored, [&restored] { ++restored; });
    QString error;
    ASSERT_TRUE(runtime.Attach(service.Endpoint(), &error, 5000)) << error.toStdString();

    for (int loss = 0; loss < kLosses; ++loss) {
        const size_t hellosBefore = hellos.size();
        service.DropConnections();
        ASSERT_TRUE(WaitUntil([&] { return restored > loss; }, 30000)) << "loss " << loss + 1;
        ASSERT_EQ(losses.size(), static_cast<size_t>(loss + 1));
        ASSERT_GT(hellos.size(), hellosBefore);
        const long long waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(hellos[hellosBefore] - losses.back()).count();
        EXPECT_GE(waited, kEarliestMs - kRoundingMs) << "loss " << loss + 1;
        EXPECT_LE(waited, kLatestMs + kLateMs) << "loss " << loss + 1;
    }
}

}  // namespace
