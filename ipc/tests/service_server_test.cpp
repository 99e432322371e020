// The server in this process over a real runtime controller and the fake
// device: roles, every method's answer and refusal, events, audit.
#include "account_stub.h"  // the account service played on loopback
#include "audit_record.h"
#include "plain_socket.h"
#include "protocol_manager.h"
#include "server_fixture.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>


namespace {

using TestSupport::WaitUntil;

QString Outcome(const ipc::Response& response)
{
    return response.ok ? "ok" : response.error.code + ": " + response.error.message;
}

class ServiceServerTest : public ::testing::Test, public ServerFixture {};

// The next count responses arriving on a socket the test writes frames to.
QList<ipc::Response> ReadResponses(QLocalSocket& socket, qsizetype count)
{
    ipc::FrameDecoder decoder;
    QList<ipc::Response> answers;
    WaitUntil([&] {
        decoder.Append(socket.readAll());
        while (auto payload = decoder.Next())
            answers << *ipc::ParseMessage(*payload, nullptr)->response;
        return answers.size() >= count;
    });
    return answers;
}

struct RoleCase {
    const char* method;
    const char* lowestRole;
};

TEST_F(ServiceServerTest, EveryMethodRequiresItsRole)
{
    auto reader = ClientAs(1002);
    auto operatorClient = ClientAs(1001);
    const RoleCase cases[] = {
        {"hello", "read"},
        {"health", "read"},
        {"configuration.get", "read"},
        {"events.subscribe", "read"},
        {"auth.status", "read"},
        {"protocols.list", "read"},
        {"logs.query", "read"},
        {"protocols.connectAll", "operator"},
        {"protocols.disconnectAll", "operator"},
        {"auth.resetPassword", "operator"},
        {"protocol.setConnected", "operator"},
        {"configuration.apply", "administrator"},
        {"auth.signIn", "administrator"},
        {"auth.signOut", "administrator"},
        {"protocol.upsert", "administrator"},
        {"protocol.remove", "administrator"},
        {"protocols.import", "administrator"},
        {"service.stop", "administrator"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc::RoleName(*ipc::RequiredRole(c.method)), c.lowestRole) << c.method;
        const QString refusal = QStringLiteral("forbidden: requires the %1 role").arg(c.lowestRole);
        const QString byReader = Outcome(reader->Call(c.method));
        const QString byOperator = Outcome(operatorClient->Call(c.method));
        EXPECT_EQ(byReader == refusal, QString(c.lowestRole) != "read") << c.method << " " << byReader.toStdString();
        EXPECT_EQ(byOperator == refusal, QString(c.lowestRole) == "administrator")
            << c.method << " " << byOperator.toStdString();
    }
    EXPECT_EQ(Outcome(reader->Call("Hello")), "unknown_method: unknown method");
    // Refusals are always audited in the log; successful reads never are.
    EXPECT_EQ(log->Count("audit: service.stop forbidden by operator (pid 4321, uid 1001)"), 1);
    EXPECT_EQ(log->Count("audit: Hello unknown_method by read"), 1);
    EXPECT_EQ(log->Count("audit: hello ok"), 0);
}

TEST_F(ServiceServerTest, HelloHealthAndReadsDescribeTheRuntime)
{
    auto reader = ClientAs(1002);
    EXPECT_EQ(reader->Call("hello").result,
              (QJsonObject{{"protocolVersion", 1}, {"role", "read"}, {"maxFrameBytes", 4194304}}));
    ASSERT_EQ(Outcome(Admin().Call("protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}})), "ok");
    ASSERT_TRUE(WaitUntil([&] { return controller->ConfigurationRevision() == 1; }));

    EXPECT_EQ(reader->Call("health").result,
              (QJsonObject{{"userLoggedIn", false}, {"protocols", 1}, {"connected", 0}, {"disconnected", 1},
                           {"error", 0}, {"configurationRevision", 1}}));
    const auto list = reader->Call("protocols.list").result;
    EXPECT_EQ(list["revision"], 1);
    EXPECT_EQ(list["protocols"].toArray().at(0)["Name"], "A");
    const auto configuration = reader->Call("configuration.get").result;
    EXPECT_EQ(configuration["revision"], 1);
    EXPECT_EQ(configuration["protocols"]["A"]["Type"], "Fake Device");
    EXPECT_EQ(reader->Call("auth.status").result,
              (QJsonObject{{"signedIn", false}, {"restoreState", "signedOut"}, {"email", ""}}));
    EXPECT_TRUE(reader->Call("logs.query").result.contains("text"));
}

TEST_F(ServiceServerTest, ChangingMethodsAnswerTheirRefusalsInOrder)
{
    auto& admin = Admin();
    ASSERT_EQ(Outcome(admin.Call("protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}})), "ok");
    ASSERT_TRUE(WaitUntil([&] { return controller->ConfigurationRevision() == 1; }));
    const struct {
        const char* method;
        QJsonObject params;
        std::optional<quint64> revision;
        QString outcome;
    } cases[] = {
        // The revision is checked first for an apply, the parameters first for an upsert.
        {"configuration.apply", {{"protocols", 5}}, 9, "revision_conflict: configuration is at revision 1"},
        {"configuration.apply", {{"protocols", 5}}, 1, "invalid_request: params.protocols must be an object"},
        {"protocol.upsert", {{"name", ""}, {"protocol", FakeEntry()}}, 9,
         "invalid_request: name and protocol are required"},
        {"protocol.upsert", {{"name", "B"}, {"protocol", "text"}}, {}, "invalid_request: name and protocol are required"},
        {"protocol.upsert", {{"name", "B"}, {"protocol", FakeEntry()}}, 0, "revision_conflict: configuration is at revision 1"},
        {"protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}}, {},
         "rejected: a protocol called 'A' already exists"},
        {"protocol.upsert", {{"name", "B"}, {"protocol", QJsonObject{{"Type", "No Such Type"}}}}, {},
         "rejected: protocol 'B' has unsupported type 'No Such Type'"},
        {"protocol.remove", {}, {}, "rejected: protocol '' does not exist"},
        {"protocol.setConnected", {{"name", "Z"}, {"connected", true}}, {}, "rejected: protocol 'Z' does not exist"},
        {"protocols.import", {{"protocols", QJsonArray()}}, {}, "invalid_request: params.protocols must be an object"},
        {"auth.signIn", {{"email", "a@b.c"}}, {}, "invalid_request: email and password are required"},
        {"protocols.import", {{"protocols", QJsonObject()}}, 5, "ok"},
        {"protocol.setConnected", {{"name", "A"}, {"connected", true}}, {}, "ok"},
        {"protocols.disconnectAll", {}, {}, "ok"},
        {"protocols.connectAll", {}, {}, "ok"},
        {"auth.resetPassword", {{"email", "a@b.c"}}, {}, "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outcome(admin.Call(c.method, c.params, c.revision)), c.outcome) << c.method;

    const QJsonObject live = admin.Call("configuration.get").result["protocols"].toObject();
    auto applied = admin.Call("configuration.apply", {{"protocols", live}}, 1);
    EXPECT_EQ(applied.result, (QJsonObject{{"outcome", "unchanged"}, {"revision", double(controller->ConfigurationRevision())}}));
    QJsonObject grown = live;
    grown.insert("C", FakeEntry("y"));
    applied = admin.Call("configuration.apply", {{"protocols", grown}});
    EXPECT_EQ(applied.result["outcome"], "applied");
    EXPECT_TRUE(controller->Protocols()->NameExists("C"));

    EXPECT_EQ(Outcome(admin.Call("protocols.import", {{"protocols", QJsonObject{{"D", FakeEntry()}}}})), "ok");
    EXPECT_EQ(Outcome(admin.Call("protocol.remove", {{"name", "D"}})), "ok");
    EXPECT_FALSE(controller->Protocols()->NameExists("D"));
}

// Each change is on disk before it is answered, even when the requests
// arrive together.
TEST_F(ServiceServerTest, TwoUpsertsInOneReadAreEachSavedBeforeTheirAnswer)
{
    auto watcher = ClientAs(1002);
    QList<QJsonObject> changes;
    QObject::connect(watcher.get(), &ipc::ServiceClient::eventReceived, [&](QString name, QJsonObject data) {
        if (name == "configuration.changed")
            changes << data;
    });
    ASSERT_TRUE(watcher->Call("events.subscribe").ok);

    nextPeer = {true, 1, 1000, 1000, {1000}, {}};
    QLocalSocket raw;
    raw.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(raw.waitForConnected(1000));
    raw.write(ipc::EncodeFrame(ipc::ToJson(ipc::Request{"1", "protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}}, {}}))
              + ipc::EncodeFrame(ipc::ToJson(ipc::Request{"2", "protocol.upsert", {{"name", "B"}, {"protocol", FakeEntry()}}, {}})));
    raw.flush();
    const QList<ipc::Response> answers = ReadResponses(raw, 2);
    ASSERT_EQ(answers.size(), 2);
    ASSERT_TRUE(WaitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(answers[0].id, "1");
    EXPECT_EQ(answers[1].id, "2");
    TestSupport::Spin(100);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0], (QJsonObject{{"revision", 1}}));
    EXPECT_EQ(changes[1], (QJsonObject{{"revision", 2}}));
    EXPECT_EQ(controller->ConfigurationRevision(), 2u);
}

TEST_F(ServiceServerTest, MalformedFramesAreAnsweredAndOversizedOnesCloseTheConnection)
{
    nextPeer = {true, 1, 1002, 1002, {1002}, {}};
    QLocalSocket raw;
    raw.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(raw.waitForConnected(1000));
    raw.write(ipc::EncodeFrame({{"v", 1}, {"event", "x"}}) + ipc::EncodeFrame({{"v", 3}, {"id", "1"}, {"method", "hello"}}));
    const QList<ipc::Response> answers = ReadResponses(raw, 2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(Outcome(answers[0]), "invalid_request: expected a request");
    EXPECT_EQ(answers[0].id, "");
    EXPECT_EQ(Outcome(answers[1]), "unsupported_version: unsupported protocol version; this peer speaks 1");
    EXPECT_TRUE(raw.state() == QLocalSocket::ConnectedState);
    raw.write(QByteArray("\x00\x40\x00\x01", 4));
    EXPECT_TRUE(WaitUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }));
}

// A subscriber that stops reading: a plain socket the test reads only when it chooses.
TEST_F(ServiceServerTest, SlowSubscriberLosesEventsAndLearnsHowMany)
{
    nextPeer = {true, 1, 1002, 1002, {1002}, {}};
    const int fd = PlainSocket::Connect(paths.ipcEndpoint);
    ASSERT_GE(fd, 0);
    const QByteArray subscribe = ipc::EncodeFrame(ipc::ToJson(ipc::Request{"1", "events.subscribe", {}, {}}));
    ASSERT_EQ(::write(fd, subscribe.constData(), subscribe.size()), subscribe.size());
    TestSupport::Spin(100);

    // Each event about 16 KiB: the socket buffers fill, then 256 KiB wait in the server.
    const QString longName(16000, 'n');
    const int published = 200;
    for (int i = 0; i < published; ++i) {
        emit controller->Protocols()->ProtocolStatusChanged(longName, QString::number(i), false);
        QCoreApplication::processEvents();
    }

    ipc::FrameDecoder decoder;
    QList<ipc::Event> events;
    ipc::Response subscribed;
    const auto drain = [&] {
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            decoder.Append(QByteArray(buffer, got));
        while (auto payload = decoder.Next()) {
            const auto message = ipc::ParseMessage(*payload, nullptr);
            if (message->event)
                events << *message->event;
            else
                subscribed = *message->response;
        }
    };
    // Reading again lets the server write out what it holds, until nothing more comes.
    qsizetype seen = -1;
    while (seen != events.size()) {
        seen = events.size();
        for (int round = 0; round < 20; ++round) {
            drain();
            TestSupport::Spin(5);
        }
    }
    ASSERT_TRUE(subscribed.ok);
    emit controller->Protocols()->ProtocolStatusChanged("last", "Disconnected", true);
    ASSERT_TRUE(WaitUntil([&] {
        drain();
        return !events.isEmpty() && events.last().data["name"] == "last";
    }));
    ::close(fd);

    // Every event is either delivered, in order, or counted in the
    // events.dropped that comes right before the next delivered one.
    int dropped = 0;
    int next = 0;
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        if (events[i].event == "events.dropped") {
            const int count = events[i].data["count"].toInt();
            EXPECT_GT(count, 0);
            EXPECT_EQ(events[i + 1].event, "protocol.status");
            dropped += count;
            next += count;
            continue;
        }
        EXPECT_EQ(events[i].data["status"].toString(), QString::number(next++));
    }
    EXPECT_EQ(next, published);
    EXPECT_GT(dropped, 0);
    // Only what fits the socket and the 256 KiB allowance got through.
    EXPECT_LT(published - dropped, published / 2);
}

TEST_F(ServiceServerTest, EventAboveTheFrameLimitIsDroppedAndCounted)
{
    auto watcher = ClientAs(1002);
    QList<QPair<QString, QJsonObject>> events;
    QObject::connect(watcher.get(), &ipc::ServiceClient::eventReceived,
                     [&](QString name, QJsonObject data) { events.append({name, data}); });
    ASSERT_TRUE(watcher->Call("events.subscribe").ok);
    // "Disconnected": a "Connected" status would also start a save and its event.
    emit controller->Protocols()->ProtocolStatusChanged(QString(4200000, 'n'), "Disconnected", false);
    emit controller->Protocols()->ProtocolStatusChanged("small", "Disconnected", false);
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].first, "events.dropped");
    EXPECT_EQ(events[0].second, (QJsonObject{{"count", 1}}));
    EXPECT_EQ(events[1].second["name"], "small");
    EXPECT_TRUE(watcher->IsConnected());
}

TEST_F(ServiceServerTest, SixtyFifthConnectionIsClosedUnanswered)
{
    std::vector<std::unique_ptr<ipc::ServiceClient>> clients;
    for (int i = 0; i < 64; ++i)
        clients.push_back(ClientAs(1002));
    EXPECT_TRUE(clients.back()->Call("hello").ok);
    ipc::ServiceClient extra;
    ASSERT_TRUE(extra.Connect(paths.ipcEndpoint, 1000, nullptr));
    EXPECT_EQ(extra.Call("hello").error.code, "connection_lost");
    clients.pop_back();
    TestSupport::Spin(50);
    auto next = ClientAs(1002);
    EXPECT_TRUE(next->Call("hello").ok);
}

TEST_F(ServiceServerTest, ClientsThatNeverSubscribeGetNoEvents)
{
    auto quiet = ClientAs(1002);
    int events = 0;
    QObject::connect(quiet.get(), &ipc::ServiceClient::eventReceived, [&] { ++events; });
    ASSERT_EQ(Outcome(Admin().Call("protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry("x", 1)}})), "ok");
    ASSERT_TRUE(WaitUntil([&] { return controller->ConfigurationRevision() >= 1; }));
    EXPECT_TRUE(quiet->Call("health").ok);
    EXPECT_EQ(events, 0);
}

TEST_F(ServiceServerTest, TooLargeResponseIsRefusedAndTheConnectionStays)
{
    auto& admin = Admin();
    const QString bulk(2200000, 'b');
    for (const char* name : {"A", "B"}) {
        QJsonObject entry = FakeEntry();
        entry.insert("CustomData", QJsonObject{{"Bulk", bulk}});
        ASSERT_EQ(Outcome(admin.Call("protocol.upsert", {{"name", name}, {"protocol", entry}})), "ok");
    }
    const auto response = admin.Call("configuration.get");
    EXPECT_EQ(response.error.code, "rejected");
    EXPECT_TRUE(response.error.message.startsWith("response too large ("));
    EXPECT_TRUE(response.error.message.endsWith(" bytes; the limit is 4194304)"));
    EXPECT_EQ(log->Count("audit: configuration.get rejected by administrator"), 1);
    EXPECT_TRUE(admin.IsConnected());
    EXPECT_TRUE(admin.Call("hello").ok);
}

TEST_F(ServiceServerTest, StopIsAnsweredBeforeItIsRequested)
{
    auto& admin = Admin();
    auto operatorClient = ClientAs(1001);
    QSignalSpy stops(server.get(), &ipc::ServiceServer::stopRequested);
    EXPECT_EQ(Outcome(operatorClient->Call("service.stop")), "forbidden: requires the administrator role");
    EXPECT_EQ(stops.size(), 0);
    // The host closes the server as soon as a stop is requested; the answer
    // is already on its way by then.
    QObject::connect(server.get(), &ipc::ServiceServer::stopRequested, [&] { server->Close(); });
    EXPECT_EQ(Outcome(admin.Call("service.stop")), "ok");
    EXPECT_EQ(stops.size(), 1);
    EXPECT_EQ(log->Count("audit: service.stop ok by administrator (pid 4321, uid 1000)"), 1);
}

TEST_F(ServiceServerTest, AuditRecordsCarryTheCallerAndTheRevision)
{
    QSignalSpy audits(server.get(), &ipc::ServiceServer::auditRecorded);
    auto caller = ClientAs(1000, 1234);
    const auto health = caller->Call("health");
    ASSERT_EQ(audits.size(), 2);  // hello and health
    const auto record = audits.last().first().value<ipc::AuditRecord>();
    EXPECT_EQ(record.method, "health");
    EXPECT_EQ(record.requestId, health.id);
    EXPECT_EQ(record.outcome, "ok");
    EXPECT_EQ(record.role, "administrator");
    EXPECT_EQ(record.pid, 1234);
    EXPECT_EQ(record.uid, 1000u);
    EXPECT_EQ(log->Count("audit: health"), 0);

    const auto forged = caller->Call("x\naudit: service.stop ok" + QString(300, 'y'));
    EXPECT_EQ(forged.error.code, "unknown_method");
    EXPECT_EQ(log->Count("audit: x\\naudit: service.stop ok"), 1);
    EXPECT_EQ(log->Count("\naudit"), 0);
}

QJsonObject SessionAnswer(double delaySeconds = 0)
{
    return AuthTest::Answer(
        {{"session", AuthTest::SessionFields("access-1", "refresh-1", "u-1", "user@example.com", 3600)}}, delaySeconds);
}

TEST_F(ServiceServerTest, OneSignInAtATimeAnsweredToTheConnectionThatAsked)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{SessionAnswer(0.5), SessionAnswer(2), SessionAnswer()}}},
                           nullptr));
    qputenv("KORVANE_AUTH_BASE_URL", stub.BaseUrl().toUtf8());
    const QJsonObject credentials{{"email", "user@example.com"}, {"password", "secret-1"}};
    auto watcher = ClientAs(1002);
    QStringList events;
    QObject::connect(watcher.get(), &ipc::ServiceClient::eventReceived,
                     [&](QString name, QJsonObject data) { events << name + data["state"].toString(); });
    ASSERT_TRUE(watcher->Call("events.subscribe").ok);

    // The first waits for the account service; a second meanwhile is refused.
    auto first = Admin().Send("auth.signIn", credentials);
    auto other = ClientAs(1000);
    EXPECT_EQ(Outcome(other->Call("auth.signIn", credentials)), "rejected: another sign-in is in progress");
    ASSERT_TRUE(WaitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(first.result().result, (QJsonObject{{"signedIn", true}}));
    EXPECT_EQ(watcher->Call("auth.status").result,
              (QJsonObject{{"signedIn", true}, {"restoreState", "ready"}, {"email", "user@example.com"}}));

    // A caller that leaves while waiting cancels its sign-in; the next is taken.
    auto leaving = ClientAs(1000);
    leaving->Send("auth.signIn", credentials);
    TestSupport::Spin(100);
    leaving.reset();
    TestSupport::Spin(50);
    EXPECT_EQ(Outcome(other->Call("auth.signIn", credentials)), "ok");

    EXPECT_EQ(Outcome(Admin().Call("auth.signOut")), "ok");
    EXPECT_EQ(watcher->Call("auth.status").result,
              (QJsonObject{{"signedIn", false}, {"restoreState", "signedOut"}, {"email", ""}}));
    // Signing out again still announces it, but the state did not change.
    EXPECT_EQ(Outcome(Admin().Call("auth.signOut")), "ok");
    TestSupport::Spin(50);
    EXPECT_EQ(events.count("auth.signedOut"), 2);
    EXPECT_EQ(events.count("auth.restoreStatesignedOut"), 1);
    EXPECT_EQ(events.count("auth.restoreStateready"), 1);
    qunsetenv("KORVANE_AUTH_BASE_URL");
}

TEST(AuditLine, EscapesControlCharactersAndCutsLongTexts)
{
    ipc::AuditRecord record;
    record.method = "protocol.upsert";
    record.outcome = "ok";
    record.role = "administrator";
    record.pid = 1234;
    record.uid = 501;
    record.requestId = "7";
    EXPECT_EQ(ipc::AuditLine(record), "audit: protocol.upsert ok by administrator (pid 1234, uid 501) request 7");
    const struct {
        QString method;
        QString shown;
    } cases[] = {
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {QString("a") + QChar(0x1b) + "[31m" + QChar(0x2028), "a\\u001b[31m\\u2028"},
        {"%1 %6", "%1 %6"},
        {QString(128, 'm'), QString(128, 'm')},
        {QString(129, 'm'), QString(128, 'm') + "…"},
    };
    for (const auto& c : cases) {
        record.method = c.method;
        EXPECT_EQ(ipc::AuditLine(record),
                  "audit: " + c.shown + " ok by administrator (pid 1234, uid 501) request 7");
    }
}

TEST(ServiceServerListen, RemovesAStaleSocketButNoOtherFile)
{
    QTemporaryDir dir;
    runtime::RuntimeController controller;
    ipc::ServiceServer server(controller, {});
    const QString endpoint = dir.filePath("service.sock");
    QFile precious(endpoint);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me");
    precious.close();
    QString error;
    EXPECT_FALSE(server.Listen(endpoint, &error));
    EXPECT_EQ(error, "the path holds a file that is not a socket");
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "keep me");
    precious.close();
    ASSERT_TRUE(QFile::remove(endpoint));

    ASSERT_TRUE(PlainSocket::LeaveStale(endpoint));
    EXPECT_TRUE(server.Listen(endpoint, &error)) << error.toStdString();
    EXPECT_EQ(server.ServerName(), endpoint);
    EXPECT_EQ(ipc::ProbeService(endpoint, 500), ipc::ServiceAvailability::Answering);
}

}  // namespace
