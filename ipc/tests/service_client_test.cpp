// The client against a scripted service on a real local socket: numbering,
// matching, time-outs, losses, events, and probing endpoints.
#include "plain_socket.h"
#include "scripted_service.h"
#include "service_client.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>


#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestSupport::WaitUntil;

QString Text(const ipc::Response& response)
{
    return response.ok ? "ok" : response.error.code + ": " + response.error.message;
}

class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // By default every request is answered at once with its method.
        service.SetHandler([](QLocalSocket* socket, const ipc::Request& request) {
            ScriptedService::Write(socket, ScriptedService::Answer(request, {{"method", request.method}}));
        });
        ASSERT_TRUE(client.Connect(service.Endpoint(), 1000, nullptr));
    }

    ScriptedService service;
    ipc::ServiceClient client;
};

TEST_F(ServiceClientTest, IdsCountUpAcrossReconnectsAndUnsentRequests)
{
    QString id;
    client.Submit("hello", {}, std::nullopt, &id);
    EXPECT_EQ(id, "1");
    EXPECT_TRUE(client.Call("health").ok);

    client.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
    // Refused at once, without a round trip, yet it takes an id.
    const auto refused = client.Call("health");
    EXPECT_EQ(refused.id, "3");
    EXPECT_EQ(Text(refused), "not_connected: not connected to the service");

    ASSERT_TRUE(client.Connect(service.Endpoint(), 1000, nullptr));
    const auto answered = client.Call("hello");
    EXPECT_EQ(answered.id, "4");
    EXPECT_EQ(answered.result["method"], "hello");
    QStringList ids;
    for (const auto& request : service.received)
        ids << request.id;
    EXPECT_EQ(ids, (QStringList{"1", "2", "4"}));
    EXPECT_EQ(service.received[0].params, QJsonObject());
}

TEST_F(ServiceClientTest, LateAnswerTimesOutAndDoesNotDisturbTheNextCall)
{
    service.SetHandler([](QLocalSocket* socket, const ipc::Request& request) {
        const int delay = request.method == "slow" ? 200 : 0;
        QTimer::singleShot(delay, socket, [socket, request] {
            ScriptedService::Write(socket, ScriptedService::Answer(request, {{"method", request.method}}));
        });
    });
    const auto late = client.Call("slow", {}, std::nullopt, 100);
    EXPECT_EQ(Text(late), "timeout: the service did not answer in time");
    EXPECT_EQ(late.id, "1");
    TestSupport::Spin(200);
    const auto next = client.Call("fast", {}, 7);
    EXPECT_EQ(next.id, "2");
    EXPECT_EQ(next.result["method"], "fast");
    EXPECT_EQ(service.received.last().expectedRevision, 7u);
}

TEST_F(ServiceClientTest, NestedCallsAreMatchedByIdAndEventsKeepFrameOrder)
{
    // "outer" is answered only after "inner"; its event arrives in the same
    // write as the inner answer, before it.
    QLocalSocket* peer = nullptr;
    ipc::Request outer;
    service.SetHandler([&](QLocalSocket* socket, const ipc::Request& request) {
        peer = socket;
        if (request.method == "outer") {
            outer = request;
            ScriptedService::Write(socket, ipc::ToJson(ipc::Event{"go", {}}));
            return;
        }
        socket->write(ipc::EncodeFrame(ipc::ToJson(ipc::Event{"before", {{"n", 1}}}))
                      + ipc::EncodeFrame(ScriptedService::Answer(request, {{"method", "inner"}})));
        ScriptedService::Write(socket, ScriptedService::Answer(outer, {{"method", "outer"}}));
    });
    QStringList seen;
    ipc::Response inner;
    QObject::connect(&client, &ipc::ServiceClient::eventReceived, [&](QString name, QJsonObject) {
        seen << name;
        if (name == "go") {
            inner = client.Call("inner");
            seen << "inner answered";
        }
    });
    const auto answer = client.Call("outer");
    EXPECT_EQ(answer.result["method"], "outer");
    EXPECT_EQ(inner.result["method"], "inner");
    EXPECT_EQ(seen, (QStringList{"go", "before", "inner answered"}));
}

TEST_F(ServiceClientTest, OnlyTheCallThatAskedGetsItsListingAsText)
{
    // The listing that asked for its text is answered after a plain one
    // asked for meanwhile.
    const QJsonObject listed{{"protocols", QJsonArray{QJsonObject{{"Name", "a"}}, QJsonObject{{"Name", "b]"}}}},
                             {"revision", 1}};
    ipc::Request first;
    service.SetHandler([&](QLocalSocket* socket, const ipc::Request& request) {
        if (first.id.isEmpty()) {
            first = request;
            ScriptedService::Write(socket, ipc::ToJson(ipc::Event{"go", {}}));
            return;
        }
        ScriptedService::Write(socket, ScriptedService::Answer(request, listed));
        ScriptedService::Write(socket, ScriptedService::Answer(first, listed));
    });
    ipc::Response plain;
    QObject::connect(&client, &ipc::ServiceClient::eventReceived, [&](QString, QJsonObject) {
        plain = client.Call("protocols.list");
    });
    const ipc::Response asText = client.CallWithProtocolsText("protocols.list", 1000);
    EXPECT_EQ(asText.result, (QJsonObject{{"protocols", QJsonArray()}, {"revision", 1}}));
    EXPECT_EQ(asText.protocolsText, R"([{"Name":"a"},{"Name":"b]"}])");
    EXPECT_EQ(plain.result, listed);
    EXPECT_TRUE(plain.protocolsText.isEmpty());
}

TEST_F(ServiceClientTest, LossFailsEveryWaitingRequestAndSignalsOnce)
{
    service.SetHandler([](QLocalSocket*, const ipc::Request&) {});
    int losses = 0;
    QObject::connect(&client, &ipc::ServiceClient::connectionLost, [&] { ++losses; });
    auto first = client.Send("a");
    auto second = client.Send("b");
    ASSERT_TRUE(WaitUntil([&] { return service.received.size() == 2; }));
    service.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(Text(first.result()), "connection_lost: connection to the service was lost");
    EXPECT_EQ(Text(second.result()), "connection_lost: connection to the service was lost");
    EXPECT_EQ(second.result().id, "2");
    TestSupport::Spin(50);
    EXPECT_EQ(losses, 1);
}

TEST_F(ServiceClientTest, OversizedFrameAbortsTheConnection)
{
    service.SetHandler([](QLocalSocket* socket, const ipc::Request&) {
        socket->write(QByteArray("\x00\x40\x00\x01", 4));
    });
    int losses = 0;
    QObject::connect(&client, &ipc::ServiceClient::connectionLost, [&] { ++losses; });
    const auto response = client.Call("hello", {}, std::nullopt, 2000);
    EXPECT_EQ(response.error.code, "connection_lost");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(losses, 1);
}

TEST_F(ServiceClientTest, ARequestAboveTheFrameLimitIsNotSent)
{
    int received = 0;
    service.SetHandler([&](QLocalSocket* socket, const ipc::Request& request) {
        ++received;
        ScriptedService::Write(socket, ScriptedService::Answer(request, {}));
    });
    const QJsonObject params{{"text", QString(ipc::kMaxFrameBytes, 'x')}};
    const auto refused = client.Call("configuration.apply", params, std::nullopt, 2000);
    EXPECT_EQ(Text(refused), QStringLiteral("too_large: the request is %1 bytes; the service accepts at most 4194304")
                                 .arg(ipc::EncodeFrame(ipc::ToJson(ipc::Request{refused.id, "configuration.apply",
                                                                                params, std::nullopt}))
                                          .size() -
                                      4));
    // The connection stays up for the next request.
    EXPECT_TRUE(client.Call("health").ok);
    EXPECT_EQ(received, 1);
}

TEST_F(ServiceClientTest, MalformedPayloadsAndStrangersAreDropped)
{
    service.SetHandler([](QLocalSocket* socket, const ipc::Request& request) {
        socket->write(ipc::EncodeFrame({{"v", 2}, {"id", request.id}, {"ok", true}}));
        socket->write(ipc::EncodeFrame({{"v", 1}, {"id", "999"}, {"ok", true}}));
        socket->write(ipc::EncodeFrame({{"v", 1}, {"id", "1"}, {"method", "x"}}));
        ScriptedService::Write(socket, ScriptedService::Answer(request, {{"real", true}}));
    });
    const auto response = client.Call("hello");
    EXPECT_TRUE(response.result["real"].toBool());
    EXPECT_TRUE(client.IsConnected());
}

TEST(ServiceClientLifetime, DestroyingTheClientFailsWaitingRequests)
{
    ScriptedService service;
    auto client = std::make_unique<ipc::ServiceClient>();
    ASSERT_TRUE(client->Connect(service.Endpoint(), 1000, nullptr));
    auto waiting = client->Send("hello");
    client.reset();
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_EQ(Text(waiting.result()), "connection_lost: client was destroyed");
}

TEST(ServiceClientLifetime, ConnectSaysWhyNoServiceWasReached)
{
    QTemporaryDir dir;
    ASSERT_TRUE(PlainSocket::LeaveStale(dir.filePath("stale.sock")));
    const QString tooLong = dir.filePath(QString(120, 'a') + ".sock");
    struct Case {
        QString endpoint;
        bool noService;
        QString error;
    };
    const Case cases[] = {
        {"/nonexistent/korvane.sock", true, "No Korvane service is listening at /nonexistent/korvane.sock"},
        {dir.filePath("stale.sock"), true, "No Korvane service is listening at " + dir.filePath("stale.sock")},
        // Never looked for under the temporary directory.
        {"korvane.sock", false, "the socket path is not absolute"},
        {tooLong, false,
         QStringLiteral("the socket path is %1 bytes long; a local socket path holds at most 107 bytes")
             .arg(tooLong.size())},
    };
    for (const Case& c : cases) {
        ipc::ServiceClient client;
        QString error;
        EXPECT_FALSE(client.Connect(c.endpoint, 200, &error));
        EXPECT_EQ(client.FoundNoService(), c.noService) << c.endpoint.toStdString();
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ipc::ProbeService("korvane.sock", 200), ipc::ServiceAvailability::Absent);
    EXPECT_EQ(ipc::ProbeService(tooLong, 200), ipc::ServiceAvailability::Absent);
}

// Runs probe while the effective user is one the socket does not admit.
ipc::ServiceAvailability ProbeAsStranger(const QString& endpoint)
{
    if (::geteuid() != 0)
        return ipc::ProbeService(endpoint, 500);
    EXPECT_EQ(::setegid(65534), 0);
    EXPECT_EQ(::seteuid(65534), 0);
    const auto found = ipc::ProbeService(endpoint, 500);
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
    return found;
}

TEST(Probe, AnswersForRunningGoneAbsentAndForbiddenSockets)
{
    ScriptedService service;
    EXPECT_EQ(ipc::ProbeService(service.Endpoint(), 500), ipc::ServiceAvailability::Answering);
    EXPECT_EQ(ipc::ProbeService(service.Endpoint() + ".none", 500), ipc::ServiceAvailability::Absent);

    // The directory admits everyone; the socket file admits nobody.
    const QByteArray dir = QFile::encodeName(QFileInfo(service.Endpoint()).path());
    ASSERT_EQ(::chmod(dir.constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(service.Endpoint()).constData(), 0700), 0);
    EXPECT_EQ(ProbeAsStranger(service.Endpoint()), ipc::ServiceAvailability::Answering);

    // A socket file left behind by a listener that is gone refuses connections.
    QTemporaryDir keep;
    const QString stale = keep.filePath("stale.sock");
    ASSERT_TRUE(PlainSocket::LeaveStale(stale));
    EXPECT_EQ(ipc::ProbeService(stale, 500), ipc::ServiceAvailability::Starting);
}

TEST(WaitForService, PollsWhileStartingAndEndsAtOnceWhenAbsent)
{
    QTemporaryDir dir;
    const QString endpoint = dir.filePath("later.sock");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ipc::WaitForService(endpoint, 5000, {}), ipc::ServiceAvailability::Absent);
    EXPECT_LT(clock.elapsed(), 500);

    int asked = 0;
    clock.restart();
    EXPECT_EQ(ipc::WaitForService(endpoint, 600, [&] { return ++asked > 0; }),
              ipc::ServiceAvailability::Starting);
    EXPECT_GE(clock.elapsed(), 600);
    EXPECT_GE(asked, 3);

    // The service appears while the caller waits: the function that says it
    // is on its way starts the listener on its third call.
    QLocalServer server;
    asked = 0;
    EXPECT_EQ(ipc::WaitForService(endpoint, 5000, [&] {
                  if (++asked == 3)
                      server.listen(endpoint);
                  return true;
              }),
              ipc::ServiceAvailability::Answering);
}

}  // namespace
