// The server in this process over a real runtime controller and the fake
// device: roles, every method's answer and refusal, events, audit.
#include "account_stub.h"  // the account service played on loopback
#include "audit_record.h"
#include "plain_socket.h"
#include "protocol_manager.h"
#include "response_frame.h"
#include "server_fixture.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>


namespace {

using TestSupport::WaitUntil;

QString Outcome(const ipc::Response& response)
{
    return response.ok ? "ok" : response.error.code + ": " + response.error.message;
}

class ServiceServerTest : public ::testing::Test, public ServerFixture {};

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
        {"protocol.saveReportSettings", "administrator"},
        {"protocols.import", "administrator"},
        {"service.stop", "administrator"},
    };
    // A method added to the service without a row here fails instead of
    // going unchecked.
    for (const QString& method : ipc::KnownMethods()) {
        const auto itsRow = [&](const RoleCase& c) { return method == c.method; };
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), itsRow))
            << method.toStdString() << " has no row in the role table";
    }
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
                           {"error", 0}, {"logWriteError", ""}, {"configurationRevision", 1}}));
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

// A change names the revision its copy of the protocol was read at; a copy
// read before someone else changed that protocol is refused and changes
// nothing, while changes to other protocols since do not count. A change that
// names no revision is made unconditionally, as older clients expect.
TEST_F(ServiceServerTest, ChangesFromACopyOlderThanTheProtocolAreRefused)
{
    auto& admin = Admin();
    const auto upsert = [&](const QString& name, const QString& tag, std::optional<double> base) {
        QJsonObject params{{"previousName", name}, {"name", name}, {"protocol", FakeEntry(tag)}};
        if (base)
            params.insert("baseRevision", *base);
        return admin.Call("protocol.upsert", params);
    };
    ASSERT_EQ(admin.Call("protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}}).result,
              (QJsonObject{{"revision", 1}}));
    ASSERT_EQ(admin.Call("protocol.upsert", {{"name", "B"}, {"protocol", FakeEntry()}}).result,
              (QJsonObject{{"revision", 2}}));
    const QString conflict = "revision_conflict: changed by someone else since you opened it";
    EXPECT_EQ(upsert("A", "a1", 1).result, (QJsonObject{{"revision", 3}}));  // B's change does not count
    const QJsonObject saved = admin.Call("configuration.get").result;
    EXPECT_EQ(Outcome(upsert("A", "a2", 2)), conflict);
    EXPECT_EQ(Outcome(admin.Call("protocol.remove", {{"name", "A"}, {"baseRevision", 2}})), conflict);
    EXPECT_EQ(Outcome(admin.Call("protocols.import", {{"protocols", QJsonObject{{"A", FakeEntry("a3")}}},
                                                       {"baseRevision", 2}})),
              conflict);
    EXPECT_EQ(Outcome(upsert("A", "a2", -1)), "invalid_request: baseRevision is not a revision");
    EXPECT_EQ(Outcome(admin.Call("protocol.remove", {{"name", "A"}, {"baseRevision", "3"}})),
              "invalid_request: baseRevision is not a revision");
    EXPECT_EQ(admin.Call("configuration.get").result, saved);
    EXPECT_EQ(controller->ConfigurationRevision(), 3u);

    EXPECT_EQ(Outcome(upsert("B", "b1", 2)), "ok");
    EXPECT_EQ(Outcome(admin.Call("protocols.import", {{"protocols", QJsonObject{{"C", FakeEntry()}}},
                                                       {"baseRevision", 0}})),
              "ok");
    EXPECT_EQ(Outcome(upsert("A", "a4", std::nullopt)), "ok");
    const double now = double(controller->ConfigurationRevision());
    EXPECT_EQ(Outcome(admin.Call("protocol.remove", {{"name", "A"}, {"baseRevision", now}})), "ok");
    EXPECT_FALSE(controller->Protocols()->NameExists("A"));

    // An apply replaces the set: only the protocols it changed are changed.
    QJsonObject applied = admin.Call("configuration.get").result["protocols"].toObject();
    applied.insert("B", FakeEntry("b9"));
    const double beforeApply = double(controller->ConfigurationRevision());
    ASSERT_EQ(Outcome(admin.Call("configuration.apply", {{"protocols", applied}})), "ok");
    EXPECT_EQ(Outcome(upsert("B", "b2", beforeApply)), conflict);
    EXPECT_EQ(Outcome(upsert("C", "c1", beforeApply)), "ok");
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
    // Logged once with who sent it; the same again at once is only counted.
    QLocalSocket again;
    again.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(again.waitForConnected(1000));
    again.write(QByteArray("\x7f\xff\xff\xff", 4));
    EXPECT_TRUE(WaitUntil([&] { return again.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(log->Count("Closed a local connection that sent an oversized frame"), 1);
    EXPECT_EQ(log->Count("Closed a local connection that sent an oversized frame (pid=1 uid=1002 length=4194305 "
                         "limit=4194304)"),
              1);
}

// The longest id a request can carry makes the answer too large: the refusal
// carries the start of the id only and fits the frame limit.
TEST_F(ServiceServerTest, RefusalForSizeEchoesOnlyTheStartOfTheId)
{
    nextPeer = {true, 1, 1002, 1002, {1002}, {}};
    QLocalSocket raw;
    raw.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(raw.waitForConnected(1000));
    const qsizetype overhead = ipc::EncodeFrame(ipc::ToJson(ipc::Request{"", "hello", {}, {}})).size() - 4;
    const QString id(ipc::kMaxFrameBytes - overhead, 'i');
    const QByteArray request = ipc::EncodeFrame(ipc::ToJson(ipc::Request{id, "hello", {}, {}}));
    ASSERT_EQ(request.size() - 4, ipc::kMaxFrameBytes);
    raw.write(request + ipc::EncodeFrame(ipc::ToJson(ipc::Request{"2", "hello", {}, {}})));
    const QList<ipc::Response> answers = ReadResponses(raw, 2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].id, QString(128, 'i'));
    EXPECT_EQ(answers[0].error.code, "rejected");
    EXPECT_TRUE(answers[0].error.message.startsWith("response too large (")) << answers[0].error.message.toStdString();
    EXPECT_TRUE(answers[1].ok);

    // A character outside the basic plane is kept whole or left out.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(ipc::SizeRefusal(QString(127, 'a') + smile + "b", 5000000).id, QString(127, 'a'));
    EXPECT_EQ(ipc::SizeRefusal(QString(126, 'a') + smile + "b", 5000000).id, QString(126, 'a') + smile);
}

// Listings are written off the main thread and answered later, in pieces:
// each is the response written whole, and a caller's answers come in the
// order it asked, a request sent after them included.
TEST_F(ServiceServerTest, ListingFrameIsTheResponseWrittenWholeAndInOrder)
{
    ASSERT_EQ(Outcome(Admin().Call("protocol.upsert", {{"name", "B"}, {"protocol", FakeEntry("y")}})), "ok");
    ASSERT_EQ(Outcome(Admin().Call("protocol.upsert", {{"name", "A"}, {"protocol", FakeEntry()}})), "ok");
    nextPeer = {true, 1, 1002, 1002, {1002}, {}};
    QLocalSocket raw;
    raw.connectToServer(paths.ipcEndpoint);
    ASSERT_TRUE(raw.waitForConnected(1000));
    // Ids that spell the array the listing is written into.
    const QStringList ids{"1", "\"protocols\":[]", "{\"protocols\":[]}"};
    QByteArray requests;
    for (const QString& id : ids)
        requests += ipc::EncodeFrame(ipc::ToJson(ipc::Request{id, "protocols.list", {}, {}}));
    requests += ipc::EncodeFrame(ipc::ToJson(ipc::Request{"after", "hello", {}, {}}));
    raw.write(requests);
    ipc::FrameDecoder decoder;
    QList<QByteArray> payloads;
    ASSERT_TRUE(WaitUntil([&] {
        decoder.Append(raw.readAll());
        while (std::optional<QByteArray> payload = decoder.Next())
            payloads.append(*payload);
        return payloads.size() == ids.size() + 1;
    }));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids.at(i).toStdString());
        ipc::Response whole;
        whole.id = ids.at(i);
        whole.ok = true;
        whole.result = {{"protocols", controller->ProtocolsSnapshot()}, {"revision", 2}};
        EXPECT_EQ(ipc::EncodeFrame(ipc::ToJson(whole)).mid(4), payloads.at(i));
    }
    ipc::ErrorInfo error;
    const std::optional<ipc::Message> hello = ipc::ParseMessage(payloads.last(), &error);
    ASSERT_TRUE(hello && hello->response);
    EXPECT_EQ(hello->response->id, "after");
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

// A thousand read-role connections from three users: together they get
// their part of the places and each refused one is told why; an operator and
// a non-root administrator still get their whole shares, and every status
// call of the administrator is answered. Root finds the rest taken by
// administrators, and is told that.
TEST_F(ServiceServerTest, ReadersCannotTakeThePlacesOfOperatorsAndAdministrators)
{
    std::vector<std::unique_ptr<ipc::ServiceClient>> held;
    QMap<QString, int> refusals;
    const auto open = [&](quint32 uid, int tries) {
        int answered = 0;
        for (int i = 0; i < tries; ++i) {
            ipc::Response hello;
            held.push_back(ClientAs(uid, 4321, &hello));
            if (hello.ok)
                ++answered;
            else
                ++refusals[Outcome(hello)];
        }
        return answered;
    };
    int readers = 0;
    for (int i = 0; i < 1000; ++i)
        readers += open(1002 + i % 3, 1);
    EXPECT_EQ(readers, 32);
    EXPECT_EQ(open(1001, 20), 16);
    const size_t firstAdministrator = held.size();
    EXPECT_EQ(open(1000, 16), 16);
    int statusAnswered = 0;
    for (size_t i = firstAdministrator; i < held.size(); ++i)
        statusAnswered += held[i]->Call("health").ok ? 1 : 0;
    EXPECT_EQ(statusAnswered, 16);
    EXPECT_EQ(open(0, 1), 0);
    EXPECT_EQ(refusals, (QMap<QString, int>{{"rejected: read-role callers hold all 32 of their connections", 968},
                                            {"rejected: this user holds all 16 of its connections", 4},
                                            {"rejected: all 64 connections of the service are taken", 1}}));
    EXPECT_GE(log->Count("Refused a local connection for want of a place (pid=4321 uid=1002: read-role callers hold "
                         "all 32 of their connections)"),
              1);

    // A reader that lets one go may open one again.
    held.erase(held.begin());
    ASSERT_TRUE(WaitUntil([&] { return open(1002, 1) == 1; }));
}

// Root holding its own share is told so, not left to guess at its role; a
// place it gives back is its own again.
TEST_F(ServiceServerTest, ACallerAtItsOwnShareIsToldSo)
{
    std::vector<std::unique_ptr<ipc::ServiceClient>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(ClientAs(0));
        ASSERT_TRUE(held.back()->Call("health").ok) << i;
    }
    ipc::Response hello;
    auto extra = ClientAs(0, 4321, &hello);
    EXPECT_EQ(Outcome(hello), "rejected: this user holds all 16 of its connections");
    EXPECT_EQ(hello.id, "1");
    EXPECT_FALSE(ipc::ClosedUnanswered(hello));
    EXPECT_TRUE(WaitUntil([&] { return !extra->IsConnected(); }));
    held.pop_back();
    ASSERT_TRUE(WaitUntil([&] {
        ipc::Response again;
        ClientAs(0, 4321, &again);
        return again.ok;
    }));
}

// The peak resident memory of this process since the call, in bytes; the
// first call starts the count.
qint64 PeakResidentBytesSince(bool start)
{
    if (start) {
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(start ? "VmRSS:" : "VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Eight protocols of 600 tags with long names: a listing of about a megabyte.
void ApplyLargeListing(runtime::RuntimeController& controller)
{
    QJsonObject protocols;
    for (int p = 0; p < 8; ++p) {
        QJsonArray tags;
        for (int t = 0; t < 600; ++t)
            tags.append(QJsonObject{{"Name", QStringLiteral("t%1-").arg(t) + QString(200, 'x')}});
        protocols.insert(QStringLiteral("P%1").arg(p), QJsonObject{{"Type", "Fake Device"}, {"Status", 0}, {"Tags", tags}});
    }
    ASSERT_EQ(controller.ApplyConfiguration(protocols).outcome, ReplaceResult::Applied);
}

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Whether the service closed the socket; what it wrote before stays unread.
bool HungUp(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A socket the service sees as uid (and pid), past its hello.
int RawCaller(ServerFixture& fixture, quint32 uid, qint64 pid = 99)
{
    fixture.nextPeer = {true, pid, uid, uid, {uid}, {}};
    const int fd = PlainSocket::Connect(fixture.paths.ipcEndpoint);
    const QByteArray hello = ipc::EncodeFrame(ipc::ToJson(ipc::Request{"0", "hello", {}, {}}));
    char answer[4096];
    if (fd < 0 || ::write(fd, hello.constData(), hello.size()) != hello.size() ||
        !WaitUntil([&] { return Readable(fd); }) || ::recv(fd, answer, sizeof answer, 0) <= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// count listings asked for at once.
QByteArray Listings(int count)
{
    QByteArray requests;
    for (int i = 1; i <= count; ++i)
        requests += ipc::EncodeFrame(ipc::ToJson(ipc::Request{QString::number(i), "protocols.list", {}, {}}));
    return requests;
}

// Three callers of the read and operator roles, 48 connections, each asking
// for a listing of about a megabyte ten times and reading nothing: the
// answers waiting for them stay within 64 MiB, each connection is closed as
// its answers outgrow its share, each user's closes are logged (repeats are
// held back), and the administrator is still answered.
TEST_F(ServiceServerTest, UnreadAnswersAreBoundedPerCallerAndInTotal)
{
    ApplyLargeListing(*controller);
    const std::unique_ptr<ipc::ServiceClient> root = ClientAs(0);
    ASSERT_TRUE(root->Call("health").ok);
    server->SetUnreadTimeoutMs(500);

    std::vector<int> callers;
    for (quint32 uid : {1001u, 1002u, 1003u}) {
        for (int i = 0; i < 16; ++i) {
            callers.push_back(RawCaller(*this, uid));
            ASSERT_GE(callers.back(), 0);
        }
    }
    const auto closeCallers = qScopeGuard([&] {
        for (int fd : callers)
            ::close(fd);
    });
    // A connection's answers may wait up to 8 MiB in the service, and a
    // little more in its socket's kernel buffer: ten listings outgrow both.
    const QByteArray requests = Listings(10);
    const qint64 answerBytes = ipc::EncodeFrame(ipc::ToJson(root->Call("protocols.list"))).size();
    ASSERT_GT(10 * answerBytes, 9 * 1048576);
    const auto closed = [&] { return std::count_if(callers.begin(), callers.end(), HungUp); };

    const qint64 before = PeakResidentBytesSince(true);
    for (int fd : callers)
        ASSERT_EQ(::write(fd, requests.constData(), requests.size()), requests.size());
    // The administrator is answered meanwhile.
    EXPECT_TRUE(WaitUntil([&] { return root->Call("health").ok && closed() == 48; }, 60000))
        << closed() << " of 48 callers closed";
    ASSERT_TRUE(root->Call("health").ok);
    const qint64 grown = PeakResidentBytesSince(false) - before;
    EXPECT_LT(grown, 64 * 1048576) << grown;
    for (const char* uid : {"uid=1001", "uid=1002", "uid=1003"})
        EXPECT_GE(log->Count(QStringLiteral("Closed a local connection that left its answers unread (pid=99 %1 ")
                                 .arg(uid)),
                  1)
            << uid;
}

// A caller that asks for more than it may be held and reads nothing is
// closed 10 s after its answer found no room: long enough for a slow reader,
// short enough that it does not hold its share for minutes.
TEST_F(ServiceServerTest, ACallerThatReadsNothingIsClosedTenSecondsAfterItsAnswerFoundNoRoom)
{
    ApplyLargeListing(*controller);
    const int fd = RawCaller(*this, 1002, 77);
    ASSERT_GE(fd, 0);
    const auto closeCaller = qScopeGuard([fd] { ::close(fd); });
    // Sixteen listings outgrow both its connection's share and its user's.
    const QByteArray requests = Listings(16);
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    ASSERT_EQ(::write(fd, requests.constData(), requests.size()), requests.size());
    ASSERT_TRUE(WaitUntil([&] { return HungUp(fd); }, 30000)) << "still open after 30 s";
    // No answer finds its share full before it was asked for; Qt's timers
    // may fire 5 % early.
    EXPECT_GE(sinceAsked.elapsed(), 9000);
    EXPECT_LE(sinceAsked.elapsed(), 20000);
    EXPECT_EQ(log->Count("Closed a local connection that left its answers unread (pid=77 uid=1002 "), 1);
}

// A connection that stays silent is closed and its place is free again; one
// that calls, or waits for events, stays.
TEST_F(ServiceServerTest, SilentConnectionsAreClosed)
{
    server->SetIdleTimeoutMs(500);
    auto silent = ClientAs(1002);
    auto subscriber = ClientAs(1002);
    ASSERT_TRUE(subscriber->Call("events.subscribe").ok);
    auto caller = ClientAs(1002);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500) {
        ASSERT_TRUE(caller->Call("health").ok);
        TestSupport::Spin(50);
    }
    EXPECT_FALSE(silent->IsConnected());
    EXPECT_TRUE(subscriber->IsConnected());
    EXPECT_TRUE(caller->IsConnected());
    std::vector<std::unique_ptr<ipc::ServiceClient>> more;
    for (int i = 0; i < 14; ++i) {
        more.push_back(ClientAs(1002));
        EXPECT_TRUE(more.back()->Call("health").ok) << i;
    }
}

// A user without a role who connects a thousand times costs a few lines: the
// first, then per window one that counts those held back.
TEST_F(ServiceServerTest, RefusedConnectionsAreCountedNotEachLogged)
{
    nextPeer = {true, 77, 1009, 1009, {1009}, {}};
    const auto refuseOne = [&] {
        ::close(PlainSocket::Connect(paths.ipcEndpoint));
        QCoreApplication::processEvents();
    };
    const int refused = 1000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < refused; ++i)
        refuseOne();
    // The window open now is no longer than the flood lasted; after it the
    // next refusal reports all that were held back.
    TestSupport::Spin(static_cast<int>(timer.elapsed()) + 300);
    refuseOne();

    const QStringList lines = log->Lines();
    const qsizetype shown = lines.filter("Rejected a local connection with no role (pid=77 uid=1009)").size();
    int heldBack = 0;
    static const QRegularExpression counted("^Application: \\[(\\d+) more refused connections from uid 1009\\]$");
    for (const QString& line : lines)
        if (const QRegularExpressionMatch match = counted.match(line); match.hasMatch())
            heldBack += match.captured(1).toInt();
    EXPECT_LE(shown, 12);
    EXPECT_GE(heldBack, refused - 12);
    EXPECT_EQ(shown + heldBack, refused + 1);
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
    QJsonObject entry = FakeEntry();
    entry.insert("CustomData", QJsonObject{{"Bulk", QString(2200000, 'b')}});
    ASSERT_EQ(Outcome(admin.Call("protocol.upsert", {{"name", "A"}, {"protocol", entry}})), "ok");
    // A second one would make the set unreadable and is refused; the runtime
    // itself, which knows no answer limit, can still grow that large.
    const QString refused = Outcome(admin.Call("protocol.upsert", {{"name", "B"}, {"protocol", entry}}));
    EXPECT_TRUE(refused.startsWith("rejected: the configuration would be ")) << refused.toStdString();
    EXPECT_TRUE(refused.endsWith(" bytes; the service answers at most 4194304")) << refused.toStdString();
    ASSERT_TRUE(controller->UpsertProtocol("", "B", entry).ok);
    const auto response = admin.Call("configuration.get");
    EXPECT_EQ(response.error.code, "rejected");
    EXPECT_TRUE(response.error.message.startsWith("response too large ("));
    EXPECT_TRUE(response.error.message.endsWith(" bytes; the limit is 4194304)"));
    EXPECT_EQ(log->Count("audit: configuration.get rejected by administrator"), 1);
    const auto listing = admin.Call("protocols.list");
    EXPECT_EQ(listing.error.code, "rejected");
    EXPECT_TRUE(listing.error.message.startsWith("response too large ("));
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

// Every text of the line, whatever a caller puts in it, stays on one line of
// bounded length and keeps the other fields in place.
TEST(AuditLine, EscapesControlCharactersAndCutsLongTextsInEveryField)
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
        const char* name;
        QString ipc::AuditRecord::*field;
        const char* line;  // %1: where the field's text goes
    } fields[] = {
        {"method", &ipc::AuditRecord::method, "audit: %1 ok by administrator (pid 1234, uid 501) request 7"},
        {"outcome", &ipc::AuditRecord::outcome, "audit: protocol.upsert %1 by administrator (pid 1234, uid 501) request 7"},
        {"role", &ipc::AuditRecord::role, "audit: protocol.upsert ok by %1 (pid 1234, uid 501) request 7"},
        {"request id", &ipc::AuditRecord::requestId,
         "audit: protocol.upsert ok by administrator (pid 1234, uid 501) request %1"},
    };
    const struct {
        QString text;
        QString shown;
    } values[] = {
        {"a\rb", "a\\rb"},
        {"a\naudit: service.stop ok", "a\\naudit: service.stop ok"},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029), "a\\u2028b\\u2029"},
        {QString("a") + QChar(0) + "b", "a\\u0000b"},
        {QString("a") + QChar(0x1b) + "[31m\tb\\", "a\\u001b[31m\\tb\\\\"},
        {"%1 %6", "%1 %6"},
        {QString(128, 'm'), QString(128, 'm')},
        {QString(10000, 'm'), QString(128, 'm') + "…"},
        {QString(10000, QChar(0x1b)), QStringLiteral("\\u001b").repeated(128) + "…"},
    };
    for (const auto& field : fields) {
        for (const auto& value : values) {
            ipc::AuditRecord hostile = record;
            hostile.*field.field = value.text;
            EXPECT_EQ(ipc::AuditLine(hostile), QString(field.line).replace("%1", value.shown))
                << field.name << ": " << value.shown.left(40).toStdString();
        }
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
