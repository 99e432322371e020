#include "controller_fixture.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;
using runtime::RuntimeController;
using runtime::ShutdownReport;

namespace {

QStringList Lines(const ShutdownReport& report)
{
    QStringList lines;
    for (const auto& step : report.steps)
        lines << QStringLiteral("%1 %2 %3").arg(step.name, step.ok ? "ok" : "failed", step.detail).trimmed();
    return lines;
}

}  // namespace

TEST_F(ControllerFixture, EmptyRuntimeShutsDownGracefullyInSevenStepsOnce)
{
    QStringList progress;
    RuntimeController::ShutdownOptions options;
    options.deadline = 5000ms;
    options.progress = [&](const QString& name, int index, int count) {
        progress << QStringLiteral("%1:%2/%3").arg(name).arg(index).arg(count);
    };
    const ShutdownReport report = controller->Shutdown(options);
    EXPECT_EQ(Lines(report), QStringList({"reject-changes ok", "save-configuration ok no store attached",
                                          "stop-checkpointing ok", "cancel-background-work ok",
                                          "disconnect-protocols ok 0 disconnected", "close-protocols ok",
                                          "flush-logs ok"}));
    EXPECT_EQ(progress, QStringList({"reject-changes:0/7", "save-configuration:1/7", "stop-checkpointing:2/7",
                                     "cancel-background-work:3/7", "disconnect-protocols:4/7",
                                     "close-protocols:5/7", "flush-logs:6/7"}));
    EXPECT_TRUE(report.Graceful());

    const ShutdownReport second = controller->Shutdown(options);
    EXPECT_TRUE(second.steps.isEmpty());
    EXPECT_EQ(second.elapsed, 0);
    EXPECT_TRUE(second.Graceful());
}

TEST_F(ControllerFixture, ShutdownSavesTheLastChangeAndThenRefusesEveryChange)
{
    AttachStores(*controller);
    int cancelled = 0;
    controller->AddBackgroundWorkCanceller([&] { ++cancelled; });
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry({}, 1)).ok);
    ASSERT_TRUE(controller->UpsertProtocol("", "b", FakeEntry()).ok);
    ASSERT_TRUE(WaitUntil([] { return FakeProtocol::CountEvents("a", "connect") == 1; }));
    // The save of these changes is still pending when the shutdown starts.
    const ShutdownReport report = controller->Shutdown({5000ms, false, {}});
    EXPECT_EQ(Lines(report).mid(1, 1), QStringList({"save-configuration ok revision 1"}));
    EXPECT_EQ(Lines(report).at(4), "disconnect-protocols ok 2 disconnected");
    EXPECT_TRUE(report.Graceful());
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 0);

    const QString refusal = "runtime is shutting down";
    EXPECT_EQ(controller->UpsertProtocol("", "c", FakeEntry()).message, refusal);
    EXPECT_EQ(controller->SetProtocolConnected("a", true).message, refusal);
    EXPECT_EQ(controller->ImportProtocols({{"d", FakeEntry()}}).message, refusal);
    EXPECT_EQ(controller->ApplyConfiguration({{"e", FakeEntry()}}).message, refusal);
    QFile file(root.filePath("import.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"f", FakeEntry()}}).toJson());
    file.close();
    EXPECT_EQ(controller->ImportConfigFromPath(file.fileName()), QVariantMap());
    EXPECT_EQ(controller->Protocols()->GetProtocolCount(), 0);
    EXPECT_EQ(controller->ConfigurationRevision(), 1u);
}

TEST_F(ControllerFixture, StuckDisconnectTimesOutAndIsAbandonedWithinTheDeadline)
{
    ASSERT_TRUE(controller->UpsertProtocol("", "stuck", FakeEntry({{"FakeDisconnectDelayMs", 2500}})).ok);
    QElapsedTimer clock;
    clock.start();
    const ShutdownReport report = controller->Shutdown({300ms, false, {}});
    EXPECT_LT(clock.elapsed(), 1300);
    const QStringList lines = Lines(report);
    EXPECT_EQ(lines.at(4), "disconnect-protocols failed timed out: stuck");
    EXPECT_EQ(lines.at(5), "close-protocols failed abandoned: stuck");
    EXPECT_FALSE(report.Graceful());
    EXPECT_EQ(controller->Protocols()->Instances().keys(), QStringList({"stuck"}));
    // While the disconnect waited, requests of this thread were served and
    // refused: nothing reconnected or disappeared under it.
    controller->ConnectAll();
    controller->RemoveProtocol("stuck");
    controller->ClearProtocols();
    EXPECT_TRUE(controller->Protocols()->NameExists("stuck"));
}

TEST_F(ControllerFixture, FailedSaveFailsItsStepAndTheRestStillRun)
{
    QFile blocker(root.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    runtime::ServicePaths blocked = paths;
    blocked.configDirectory = root.filePath("blocker/config");
    controller->AttachConfigurationStore(blocked);
    ASSERT_TRUE(controller->UpsertProtocol("", "a", FakeEntry()).ok);
    const ShutdownReport report = controller->Shutdown({5000ms, false, {}});
    ASSERT_EQ(report.steps.size(), 7);
    EXPECT_FALSE(report.steps[1].ok);
    EXPECT_TRUE(report.steps[1].detail.startsWith("cannot create")) << report.steps[1].detail.toStdString();
    EXPECT_TRUE(report.steps[4].ok);
    EXPECT_FALSE(report.Graceful());
}
