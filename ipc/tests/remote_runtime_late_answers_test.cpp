// The window's runtime against a scripted service that answers a change only
// after the window gave up waiting for it: the user is told what the service
// did in the end, and the mirror holds the service's set.
#include "fake_protocol.h"
#include "protocol_manager.h"
#include "remote_protocol.h"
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
    const char* protocol = "";  // the protocol the late answer is about, if one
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

    // Sends the case's change; what the runtime answered at once (the
    // commands the window waits for answer when it gave up).
    QFuture<bool> Change()
    {
        const QLatin1String method(GetParam().method);
        if (method == "protocol.remove")
            return runtime.RemoveProtocol("Gone");
        if (method != "protocols.import")
            return QtFuture::makeReadyFuture(Command(method));
        const QString path = dir.filePath("new.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"New", Entry("New")}}).toJson());
        file.close();
        return runtime.ImportConfig(path).then([](const QVariantMap& created) { return !created.isEmpty(); });
    }

    bool Command(QLatin1String method)
    {
        const auto kept = std::static_pointer_cast<ipc::RemoteProtocol>(runtime.Protocols()->Instances().value("Kept"));
        if (method == "protocols.connectAll")
            runtime.ConnectAll();
        else if (method == "protocols.disconnectAll")
            runtime.DisconnectAll();
        else if (method == "service.stop")
            return runtime.StopService();
        else if (method == "auth.signOut")
            runtime.Session()->ClearUserSavedSettings();
        else if (method == "protocol.setConnected")
            return kept->SetConnected(true);
        else if (method == "protocol.upsert")
            return kept->AcceptProtocolData(kept->GetProperties().result());
        else
            ADD_FAILURE() << "no command sends " << method.data();
        return false;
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
    EXPECT_EQ(afterAll.at(0).at(3).toBool(), late.accepted);
    EXPECT_EQ(afterAll.at(0).at(4).toString(), QLatin1String(late.protocol));
    EXPECT_TRUE(WaitUntil([&] { return runtime.Protocols()->Instances().keys() == late.listedAfter; }, kWaitMs))
        << runtime.Protocols()->Instances().keys().join(",").toStdString();
    EXPECT_EQ(told.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RemoteRuntimeLateAnswerTest,
    ::testing::Values(
        LateCase{"RemovalCarriedOut", "protocol.remove", true, "Protocol 'Gone' was removed after all.", {"Kept"}, "Gone"},
        LateCase{"RemovalRefused", "protocol.remove", false,
                 "Problem removing protocol 'Gone': refused for a reason", {"Gone", "Kept"}, "Gone"},
        LateCase{"ImportCarriedOut", "protocols.import", true, "new.json was imported after all.",
                 {"Gone", "Kept", "New"}},
        LateCase{"ConnectAllCarriedOut", "protocols.connectAll", true, "All protocols were connected after all.",
                 {"Gone", "Kept"}},
        LateCase{"DisconnectAllCarriedOut", "protocols.disconnectAll", true,
                 "All protocols were disconnected after all.", {"Gone", "Kept"}},
        LateCase{"DisconnectAllRefused", "protocols.disconnectAll", false,
                 "Problem disconnecting: refused for a reason", {"Gone", "Kept"}},
        LateCase{"ConnectOneCarriedOut", "protocol.setConnected", true, "Protocol 'Kept' was connected after all.",
                 {"Gone", "Kept"}, "Kept"},
        LateCase{"ConnectOneRefused", "protocol.setConnected", false,
                 "Problem changing protocol 'Kept': refused for a reason", {"Gone", "Kept"}, "Kept"},
        LateCase{"SaveCarriedOut", "protocol.upsert", true, "Protocol 'Kept' was saved after all.", {"Gone", "Kept"}, "Kept"},
        LateCase{"StopCarriedOut", "service.stop", true, "The Korvane service was stopped after all.",
                 {"Gone", "Kept"}},
        LateCase{"SignOutCarriedOut", "auth.signOut", true, "You were signed out after all.", {"Gone", "Kept"}},
        LateCase{"SignOutRefused", "auth.signOut", false, "Problem signing out: refused for a reason",
                 {"Gone", "Kept"}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
