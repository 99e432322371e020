// The window's runtime against a scripted service that answers a change only
// after the window gave up waiting for it: the user is told what the service
// did in the end, and the mirror holds the service's set.
#include "fake_protocol.h"
#include "protocol_manager.h"
#include "remote_runtime.h"
#include "scripted_service.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using TestSupport::WaitUntil;

// Past the 10 s after which the window gives up waiting.
constexpr int kAnswerAfterMs = 10800;
constexpr int kWaitMs = 30000;

QJsonObject Entry(const QString& name)
{
    return {{"Name", name}, {"Type", FakeProtocol::kTypeName}, {"CustomData", QJsonObject()},
            {"Tags", QJsonArray()}, {"Status", 0}};
}

struct LateCase {
    const char* name;
    const char* method;  // the change the service answers late
    bool accepted;
    const char* toldAfterAll;
    QStringList listedAfter;
};

void PrintTo(const LateCase& late, std::ostream* out)
{
    *out << late.name;
}

class RemoteRuntimeLateAnswerTest : public ::testing::TestWithParam<LateCase> {
protected:
    void SetUp() override
    {
        service.SetHandler([this](QLocalSocket* socket, const ipc::Request& request) { Answer(socket, request); });
        QString error;
        ASSERT_TRUE(runtime.Attach(service.Endpoint(), &error, 5000)) << error.toStdString();
        ASSERT_EQ(runtime.Protocols()->Instances().keys(), (QStringList{"Gone", "Kept"}));
    }

    void Answer(QLocalSocket* socket, const ipc::Request& request)
    {
        if (request.method == "protocols.list") {
            QJsonArray protocols;
            for (const QString& name : listed)
                protocols.append(Entry(name));
            ScriptedService::Write(socket, ScriptedService::Answer(request, {{"revision", revision},
                                                                             {"protocols", protocols}}));
        } else if (request.method == "auth.status") {
            ScriptedService::Write(socket, ScriptedService::Answer(request, {{"signedIn", true}}));
        } else if (request.method == QLatin1String(GetParam().method)) {
            QTimer::singleShot(kAnswerAfterMs, socket, [this, socket, request] {
                if (!GetParam().accepted) {
                    ScriptedService::Write(socket, ipc::ToJson(ipc::Response{
                                                       request.id, false, {}, {"rejected", "refused for a reason"}}));
                    return;
                }
                listed = GetParam().listedAfter;
                ++revision;
                ScriptedService::Write(socket, ScriptedService::Answer(request, {{"revision", revision}}));
            });
        } else {
            ScriptedService::Write(socket, ScriptedService::Answer(request));
        }
    }

    // Sends the case's change; what the runtime answered at once.
    QFuture<bool> Change()
    {
        if (QLatin1String(GetParam().method) == "protocol.remove")
            return runtime.RemoveProtocol("Gone");
        const QString path = dir.filePath("new.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"New", Entry("New")}}).toJson());
        file.close();
        return runtime.ImportConfig(path).then([](const QVariantMap& created) { return !created.isEmpty(); });
    }

    QTemporaryDir dir;
    ScriptedService service;
    QStringList listed{"Gone", "Kept"};
    int revision = 1;
    ipc::RemoteRuntime runtime;
};

TEST_P(RemoteRuntimeLateAnswerTest, AnswerAfterTheGiveUpIsToldInPlaceOfTheNotAnsweringReport)
{
    const LateCase& late = GetParam();
    QSignalSpy told(runtime.Protocols(), &ProtocolManager::ShowMessageToUser);
    QSignalSpy afterAll(&runtime, &runtime::RuntimeFacade::answeredAfterGivingUp);
    QFuture<bool> change = Change();
    ASSERT_TRUE(WaitUntil([&] { return change.isFinished(); }, kWaitMs));
    EXPECT_FALSE(change.result());
    ASSERT_EQ(told.count(), 1);
    const QString gaveUp = told.at(0).at(1).toString();
    EXPECT_TRUE(gaveUp.endsWith(": The Korvane service is not answering.")) << gaveUp.toStdString();

    ASSERT_TRUE(WaitUntil([&] { return afterAll.count() == 1; }, kWaitMs));
    EXPECT_EQ(afterAll.at(0).at(0).toString(), "Korvane service");
    EXPECT_EQ(afterAll.at(0).at(1).toString(), gaveUp);
    const QString now = afterAll.at(0).at(2).toString();
    EXPECT_TRUE(now.endsWith(QLatin1String(late.toldAfterAll))) << now.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return runtime.Protocols()->Instances().keys() == late.listedAfter; }, kWaitMs))
        << runtime.Protocols()->Instances().keys().join(",").toStdString();
    EXPECT_EQ(told.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RemoteRuntimeLateAnswerTest,
    ::testing::Values(
        LateCase{"RemovalCarriedOut", "protocol.remove", true, "Protocol 'Gone' was removed after all.", {"Kept"}},
        LateCase{"RemovalRefused", "protocol.remove", false,
                 "Problem removing protocol 'Gone': refused for a reason", {"Gone", "Kept"}},
        LateCase{"ImportCarriedOut", "protocols.import", true, "new.json was imported after all.",
                 {"Gone", "Kept", "New"}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
