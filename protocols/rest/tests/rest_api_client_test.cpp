// The REST API client against a recording HTTP stub on loopback.
#include "driver_test_support.h"
#include "fake_protocol.h"
#include "log_capture.h"
#include "protocol_manager.h"
#include "capped_reply_body.h"
#include "rest_api_client.h"
#include "rest_stub.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <gtest/gtest.h>

#include <malloc.h>

using TestSupport::MakeTag;

namespace {

QString Header(const QJsonObject& request, const QString& name)
{
    return request.value("headers").toObject().value(name).toString();
}

QJsonObject Body(const QJsonObject& request)
{
    return QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
}

ProtocolData RestData(const QMap<QString, QVariant>& settings, const QList<ProtocolTag>& tags)
{
    ProtocolData data;
    data.name = "api";
    data.customData = settings;
    for (const ProtocolTag& tag : tags)
        data.AddNewTag(tag);
    return data;
}

ProtocolTag RestTag(const QString& name, const QString& variable, const QString& method)
{
    return MakeTag(name, {{"Variable", variable}, {"Method", method}});
}

TEST(RestApiClientUrl, JoinsPathsToTheBaseUrl)
{
    struct Case {
        QString base;
        QString path;
        QString url;
    };
    const Case cases[] = {
        {"http://h:1/api/", "/v1/x", "http://h:1/api/v1/x"},
        {"http://h:1/api", "v1/x", "http://h:1/api/v1/x"},
        {"http://h:1", "", "http://h:1/"},
        {"http://h:1/base", "", "http://h:1/base"},
        {"http://h:1/base?k=1", "x?q=2#f", "http://h:1/base/x?q=2#f"},
        {"http://h:1/base?k=1#g", "x", "http://h:1/base/x"},
        {"http://h:1/base", "https://other:8443/y?z=1", "https://other:8443/y?z=1"},
        {"example.com/api", "x", "http://example.com/api/x"},
        {"http://h:1/a%20b/", "c%20d", "http://h:1/a%20b/c%20d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromUtf8(RestApiClient::BuildUrl(c.base, c.path).toEncoded()), c.url) << c.base.toStdString() << " + "
                                                                           << c.path.toStdString();
}

TEST(RestApiClientAuth, RefreshDelaysFollowTheTokenLifetime)
{
    const QList<std::pair<int, std::optional<int>>> cases = {
        {3600, 3540}, {61, 1}, {60, 30}, {4, 2}, {3, 1}, {1, 1}, {0, std::nullopt}, {-5, std::nullopt},
    };
    for (const auto& [lifetime, delay] : cases)
        EXPECT_EQ(RestApiClient::TokenRefreshDelaySeconds(lifetime), delay) << lifetime;
}

TEST(RestApiClientAuth, HeadersFollowTheAuthType)
{
    struct Case {
        QString type;
        QByteArray header;
        QByteArray value;
    };
    const Case cases[] = {
        {"Basic Auth", "Authorization", "Basic " + QByteArray("u:p\xc3\xa9").toBase64()},
        {"bearer token", "Authorization", "Bearer p\xc3\xa9"},
        {"API KEY", "x-api-key", "p\xc3\xa9"},
        {"None", {}, {}},
        {"Digest", {}, {}},
    };
    for (const Case& c : cases) {
        QNetworkRequest request;
        RestApiClient::ApplyAuthHeaders(c.type, request, QString("u"), QString::fromUtf8("p\xc3\xa9"));
        EXPECT_EQ(request.rawHeaderList().size(), c.header.isEmpty() ? 0 : 1) << c.type.toStdString();
        if (!c.header.isEmpty()) {
            EXPECT_EQ(request.rawHeader(c.header), c.value) << c.type.toStdString();
        }
    }
}

class RestApiClientTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Clear(); }
};

TEST_F(RestApiClientTest, WritesBecomeRequestsAndAnswersBecomeValues)
{
    RestStub stub;
    ASSERT_TRUE(stub.Start({
        {"POST /base/api/t", QJsonArray{QJsonObject{{"json", QJsonObject{{"value", 12.5}}}},
                                        QJsonObject{{"json", QJsonObject{{"other", 1}}}}}},
        {"PUT /base/fail", QJsonArray{QJsonObject{{"status", 500}, {"json", QJsonObject{{"value", "fallback"}}}}}},
        {"GET /base/api/g?x=1", QJsonArray{QJsonObject{{"text", "plain words"}}}},
    }));
    RestApiClient driver(RestData({{"Ip", stub.Url("/base/")}},
                                  {RestTag("t", "/api/t", "POST"), RestTag("g", "api/g?x=1", "GET"),
                                   RestTag("p", "p", "PATCH"), RestTag("f", "/fail", "PUT"),
                                   RestTag("lower", "/never", "get"), MakeTag("none", {{"Variable", "/never"}})}),
                          nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    EXPECT_EQ(probe.statuses, QStringList{"Connected"});

    // A plain value is wrapped in an object keyed by the tag's name, without
    // complaint; a number in the answer becomes its JSON text.
    driver.Publish("t", "12", "src::x");
    ASSERT_TRUE(probe.WaitForValues(1));
    QJsonObject request = stub.Requests().at(0);
    EXPECT_EQ(request.value("method"), "POST");
    EXPECT_EQ(request.value("path"), "/base/api/t");
    EXPECT_EQ(request.value("body"), "{\n    \"t\": \"12\"\n}\n");
    EXPECT_EQ(Header(request, "content-type"), "application/json");
    EXPECT_EQ(TagValue(driver, "t"), "12.5");
    EXPECT_EQ(LogCapture::Errors(), QStringList());

    // The answer's value equals the tag: publishing it again sends nothing.
    driver.Publish("t", "12.5", "src::x");
    // An object is sent as it is; an answer without "value" empties the tag.
    driver.Publish("t", R"({"b":2,"a":[1]})", "src::x");
    ASSERT_TRUE(probe.WaitForValues(2));
    EXPECT_EQ(stub.Requests().size(), 2);
    EXPECT_EQ(stub.Requests().at(1).value("body"), "{\n    \"a\": [\n        1\n    ],\n    \"b\": 2\n}\n");
    EXPECT_EQ(TagValue(driver, "t"), "");

    // Text meant as an object that does not parse is logged and wrapped.
    driver.Publish("t", "{broken", "src::x");
    ASSERT_TRUE(stub.WaitForRequests(3));
    EXPECT_EQ(stub.Requests().at(2).value("body"), "{\n    \"t\": \"{broken\"\n}\n");
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to parse JSON payload"), 1);

    // GET carries the query and no body; PATCH is sent as is; a method in
    // the wrong case or none at all sends nothing; a non-JSON answer is
    // ignored without a log.
    driver.Publish("g", "1", "src::x");
    driver.Publish("p", "2", "src::x");
    driver.Publish("lower", "3", "src::x");
    driver.Publish("none", "4", "src::x");
    ASSERT_TRUE(stub.WaitForRequests(5));
    TestSupport::Spin(200);
    const QList<QJsonObject> requests = stub.Requests();
    ASSERT_EQ(requests.size(), 5);
    QStringList seen;
    for (qsizetype i = 3; i < requests.size(); ++i)
        seen << requests[i].value("method").toString() + " " + requests[i].value("path").toString() + " " +
                    requests[i].value("body").toString().simplified();
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"GET /base/api/g?x=1 ", "PATCH /base/p { \"p\": \"2\" }"}));
    EXPECT_EQ(LogCapture::Errors().size(), 1);

    // An error status is logged, and its JSON answer still counts.
    driver.Publish("f", "9", "src::x");
    ASSERT_TRUE(probe.WaitForValues(3));
    EXPECT_EQ(TagValue(driver, "f"), "fallback");
    EXPECT_EQ(LogCapture::CountErrorsContaining("REST API request error"), 1);
}

TEST_F(RestApiClientTest, CredentialsGoOnlyToTheBaseOrigin)
{
    RestStub api;
    RestStub elsewhere;
    ASSERT_TRUE(elsewhere.Start());
    ASSERT_TRUE(api.Start({{"POST /jump", QJsonArray{QJsonObject{{"status", 307},
                                                                 {"location", elsewhere.Url("/landed")}}}}}));
    struct Case {
        QString authType;
        QString header;
        QString value;
    };
    const Case cases[] = {
        {"Basic Auth", "authorization", "Basic " + QByteArray("user:s3cret").toBase64()},
        {"Bearer Token", "authorization", "Bearer s3cret"},
        {"API Key", "x-api-key", "s3cret"},
    };
    qsizetype apiSeen = 0;
    for (const Case& c : cases) {
        const QString user = c.authType == "Basic Auth" ? "user" : "";
        RestApiClient driver(RestData({{"Ip", api.Url()}, {"AuthType", c.authType}, {"User", user}, {"Pass", "s3cret"}},
                                      {RestTag("rel", "/rel", "POST"), RestTag("abs", api.Url("/abs"), "POST"),
                                       RestTag("far", elsewhere.Url("/far"), "POST"),
                                       RestTag("jump", "/jump", "POST")}),
                             nullptr);
        driver.Connect();
        for (const QString tag : {"rel", "abs", "far", "jump"})
            driver.Publish(tag, c.authType, "src::x");
        ASSERT_TRUE(api.WaitForRequests(apiSeen + 3));
        TestSupport::Spin(300);
        const QList<QJsonObject> requests = api.Requests().mid(apiSeen);
        apiSeen += requests.size();
        ASSERT_EQ(requests.size(), 3);
        for (const QJsonObject& request : requests)
            EXPECT_EQ(Header(request, c.header), c.value) << request.value("path").toString().toStdString();
        // Another host named by a tag gets the request but no credentials,
        // and a redirect away from the API is not followed.
        for (const QJsonObject& request : elsewhere.Requests()) {
            EXPECT_EQ(request.value("path"), "/far");
            EXPECT_FALSE(request.value("headers").toObject().contains("authorization"));
            EXPECT_FALSE(request.value("headers").toObject().contains("x-api-key"));
        }
    }
    EXPECT_EQ(elsewhere.Requests().size(), 3);
    EXPECT_EQ(LogCapture::CountErrorsContaining("REST API request error"), 3);
    for (const QString& line : LogCapture::Errors())
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
}

TEST_F(RestApiClientTest, ManagedBearerSessionSignsInAndRefreshes)
{
    RestStub stub;
    ASSERT_TRUE(stub.Start({
        {"POST /v1/signin/email-password",
         QJsonArray{QJsonObject{{"json", QJsonObject{{"session", QJsonObject{{"accessToken", "A1"},
                                                                            {"refreshToken", "R1"},
                                                                            {"accessTokenExpiresIn", 2}}}}}}}},
        {"POST /v1/token",
         QJsonArray{QJsonObject{{"json", QJsonObject{{"session", QJsonObject{}}, {"accessToken", "A2"},
                                                     {"accessTokenExpiresIn", 5}}}},
                    QJsonObject{{"status", 401}}}},
    }));
    RestApiClient driver(RestData({{"Ip", stub.Url("/v1")}, {"AuthType", "bearer TOKEN"}, {"User", "ops@example.com"},
                                   {"Pass", "pw-123"}},
                                  {RestTag("t", "/t", "PUT")}),
                         nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    EXPECT_TRUE(probe.statuses.isEmpty());
    ASSERT_TRUE(probe.WaitForStatus("Connected"));
    const QJsonObject signIn = stub.Requests().at(0);
    EXPECT_EQ(signIn.value("path"), "/v1/signin/email-password");
    EXPECT_EQ(Body(signIn), (QJsonObject{{"email", "ops@example.com"}, {"password", "pw-123"}}));
    EXPECT_FALSE(signIn.value("headers").toObject().contains("authorization"));

    driver.Publish("t", "1", "src::x");
    ASSERT_TRUE(stub.WaitForRequests(2));
    EXPECT_EQ(Header(stub.Requests().at(1), "authorization"), "Bearer A1");

    // After a second the token is refreshed with the refresh token; the
    // answer carries none, so the old one is kept for the next refresh.
    const auto sent = [&stub](const QString& path) {
        QList<QJsonObject> found;
        for (const QJsonObject& request : stub.Requests())
            if (request.value("path") == path)
                found << request;
        return found;
    };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return sent("/v1/token").size() == 1; }, 4000));
    EXPECT_EQ(Body(sent("/v1/token").at(0)), (QJsonObject{{"refreshToken", "R1"}}));
    // The stub records a request before it answers: write until the new
    // token is in use.
    bool newToken = false;
    for (int attempt = 0; attempt < 20 && !newToken; ++attempt) {
        const qsizetype before = sent("/v1/t").size();
        driver.Publish("t", QString::number(2 + attempt), "src::x");
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return sent("/v1/t").size() > before; }));
        newToken = Header(sent("/v1/t").last(), "authorization") == "Bearer A2";
        if (!newToken)
            TestSupport::Spin(50);
    }
    EXPECT_TRUE(newToken);

    // The next refresh is refused: a full sign-in follows, still connected.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return sent("/v1/signin/email-password").size() == 2; }, 5000));
    EXPECT_EQ(Body(sent("/v1/token").at(1)), (QJsonObject{{"refreshToken", "R1"}}));
    EXPECT_EQ(probe.statuses, QStringList{"Connected"});
    EXPECT_EQ(LogCapture::Errors(), QStringList());
    driver.Disconnect();
}

TEST_F(RestApiClientTest, FailedSignInsDisconnectAndRetry)
{
    struct Case {
        QJsonObject answer;
        QString pass;
        QString error;
    };
    const Case cases[] = {
        {QJsonObject{{"status", 401}}, "pw-456", "REST API authentication failed"},
        {QJsonObject{{"text", "<html>"}}, "pw-456", "REST API authentication returned invalid JSON"},
        {QJsonObject{{"json", QJsonObject{{"session", QJsonObject{{"refreshToken", "R"}}}}}}, "pw-456",
         "REST API authentication response is missing token data"},
        // The event log's redaction masks the word after "bearer" here.
        {QJsonObject{}, "", "Missing REST API bearer"},
    };
    for (const Case& c : cases) {
        LogCapture::Clear();
        RestStub stub;
        ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{c.answer}}}));
        RestApiClient driver(RestData({{"Ip", stub.Url()}, {"AuthType", "Bearer Token"}, {"User", "ops"},
                                       {"Pass", c.pass}},
                                      {}),
                             nullptr);
        DriverProbe probe(driver);
        driver.Connect();
        ASSERT_TRUE(probe.WaitForStatus("Disconnected", 2)) << c.error.toStdString();
        EXPECT_EQ(probe.userRequested.first(), false);
        EXPECT_FALSE(probe.statuses.contains("Connected"));
        EXPECT_GE(LogCapture::CountErrorsContaining(c.error), 2) << c.error.toStdString();
        if (!c.pass.isEmpty()) {
            EXPECT_GE(stub.Requests().size(), 2);
            EXPECT_EQ(Body(stub.Requests().at(0)), (QJsonObject{{"username", "ops"}, {"password", c.pass}}));
        }
        for (const QString& line : LogCapture::Errors())
            EXPECT_FALSE(line.contains("pw-456")) << line.toStdString();
        driver.Disconnect();
    }
}

TEST_F(RestApiClientTest, DisconnectDuringSignInAbandonsIt)
{
    RestStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password",
                             QJsonArray{QJsonObject{{"delay", 0.5}, {"json", QJsonObject{{"accessToken", "A"}}}}}}}));
    RestApiClient driver(RestData({{"Ip", stub.Url()}, {"AuthType", "Bearer Token"}, {"User", "ops"}, {"Pass", "pw"}},
                                  {RestTag("t", "/t", "POST")}),
                         nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_TRUE(stub.WaitForRequests(1));
    driver.Disconnect();
    TestSupport::Spin(900);
    EXPECT_EQ(probe.statuses, QStringList{"Disconnected"});
    EXPECT_EQ(probe.userRequested, QList<bool>{true});
    // Not connected: a publish sends nothing.
    driver.Publish("t", "1", "src::x");
    TestSupport::Spin(200);
    EXPECT_EQ(stub.Requests().size(), 1);
}

TEST_F(RestApiClientTest, AnswerThatStallsPastTheTimeoutIsAnError)
{
    RestStub stub;
    ASSERT_TRUE(stub.Start({{"PUT /slow", QJsonArray{QJsonObject{{"delay", 0.8}, {"json", QJsonObject{{"value", "late"}}}}}}}));
    RestApiClient driver(RestData({{"Ip", stub.Url()}, {"Timeout", 200}}, {RestTag("t", "/slow", "PUT")}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    driver.Publish("t", "1", "src::x");
    ASSERT_TRUE(TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("REST API request error") == 1; }));
    TestSupport::Spin(800);
    EXPECT_TRUE(probe.values.isEmpty());
}

TEST_F(RestApiClientTest, LinkedValuesTravelThroughTheApiOnAWorkerThread)
{
    RestStub stub;
    ASSERT_TRUE(stub.Start({{"POST /orders", QJsonArray{QJsonObject{{"json", QJsonObject{{"value", "accepted"}}}}}}}));
    FakeProtocol::ClearJournal();
    ProtocolData device;
    device.name = "dev";
    device.type = FakeProtocol::kType;
    ProtocolTag order = MakeTag("order");
    order.links.insert(ProtocolTagLink::MakeLinkName("api", "submit"), TestSupport::MakeLink("api", "submit"));
    device.AddNewTag(order);
    device.AddNewTag(MakeTag("state"));
    ProtocolTag submit = RestTag("submit", "/orders", "POST");
    submit.links.insert(ProtocolTagLink::MakeLinkName("dev", "state"), TestSupport::MakeLink("dev", "state"));
    const ProtocolData api = RestData({{"Ip", stub.Url()}, {"AuthType", "API Key"}, {"Pass", "k"}}, {submit});

    ProtocolManager manager;
    QStringList statuses;
    QObject::connect(&manager, &ProtocolManager::ProtocolStatusChanged, &manager,
                     [&](const QString& name, const QString& status, bool) { statuses << name + " " + status; });
    manager.CreateNewProtocolInstance("api", ProtocolType::RestApiClient, api);
    manager.CreateNewProtocolInstance("dev", FakeProtocol::kType, device);
    manager.ChangeProtocolStatus("api");
    manager.ChangeProtocolStatus("dev");
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return statuses.contains("api Connected") && statuses.contains("dev Connected"); }));

    ASSERT_TRUE(FakeProtocol::Report("dev", "order", R"({"id":7})"));
    ASSERT_TRUE(stub.WaitForRequests(1));
    EXPECT_EQ(stub.Requests().at(0).value("body"), "{\n    \"id\": 7\n}\n");
    EXPECT_EQ(Header(stub.Requests().at(0), "x-api-key"), "k");
    ASSERT_TRUE(TestSupport::WaitUntil([] { return FakeProtocol::CountEvents("dev", "write") == 1; }));
    EXPECT_EQ(FakeProtocol::Journal().last().tag, "state");
    EXPECT_EQ(FakeProtocol::Journal().last().value, "accepted");
    manager.RemoveAllProtocols();
}

// Bytes this process holds allocated on its heap, in every thread's arena.
qint64 HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

// An endless or huge answer must not grow the gateway much past the cap,
// even when the protocol's thread falls behind the network, as on a loaded
// machine: the thread here stalls while the answer streams in, and what the
// heap gains meanwhile is what the network layer read ahead. With the read
// ahead bounded the gain stays within twice the cap even beside two dozen
// busy copies of this test (17–28 MB); unbounded, it is 90 MB and more.
TEST_F(RestApiClientTest, AReplyBeyondTheCapIsAbortedAndLogged)
{
    constexpr qint64 kCap = 16 * 1024 * 1024;
    constexpr qint64 kAllowance = kCap;
    RestStub stub;
    ASSERT_TRUE(stub.Start({{"GET /huge", QJsonArray{QJsonObject{{"stream", 200 * 1024 * 1024}}}}}));
    RestApiClient driver(RestData({{"Ip", stub.Url()}}, {RestTag("h", "/huge", "GET")}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    const qint64 before = HeapBytesInUse();
    driver.Publish("h", "1", "src::x");
    ASSERT_TRUE(stub.WaitForRequests(1));
    // The protocol's thread (this one) takes nothing for a while.
    QThread::msleep(1000);
    qint64 highest = HeapBytesInUse();
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            highest = std::max(highest, HeapBytesInUse());
            return LogCapture::CountErrorsContaining("REST API reply too large") == 1;
        },
        20000));
    TestSupport::Spin(300);
    highest = std::max(highest, HeapBytesInUse());
    EXPECT_LT(highest - before, kCap + kAllowance);
    EXPECT_EQ(LogCapture::CountErrorsContaining("REST API reply too large"), 1);
    EXPECT_TRUE(probe.values.isEmpty());
}

// A body at or just under the cap is kept whole, in no more room than the
// cap: a buffer left to double as it grows takes twice the cap for it.
TEST_F(RestApiClientTest, ABodyUpToTheCapIsKeptInNoMoreRoomThanTheCap)
{
    constexpr qint64 kCap = CappedReplyBody::kMaxBytes;
    for (const qint64 size : {kCap - 8, kCap}) {
        RestStub stub;
        ASSERT_TRUE(stub.Start({{"GET /full", QJsonArray{QJsonObject{{"stream", size}}}}}));
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(stub.Url("/full"))));
        bool refused = false;
        CappedReplyBody::Attach(reply, [&] { refused = true; });
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return reply->isFinished(); }, 20000)) << size;
        const QByteArray body = CappedReplyBody::Take(reply);
        EXPECT_FALSE(refused) << size;
        EXPECT_EQ(body.size(), size);
        EXPECT_LE(body.capacity(), kCap) << size;
        delete reply;
    }
}

// A reply that announces more than the cap is refused on its headers, before
// its body is read: the stub sends the first bytes of the announced body and
// then nothing, so only the announced length can end the reply before the
// transfer time-out (a minute by default, past the wait here).
TEST_F(RestApiClientTest, AReplyAnnouncedBeyondTheCapIsAbortedOnItsLength)
{
    constexpr qint64 kCap = 16 * 1024 * 1024;
    RestStub stub;
    ASSERT_TRUE(stub.Start({{"GET /announced", QJsonArray{QJsonObject{{"announce", kCap + 1}}}}}));
    RestApiClient driver(RestData({{"Ip", stub.Url()}}, {RestTag("a", "/announced", "GET")}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    driver.Publish("a", "1", "src::x");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return stub.Closed("/announced"); }, 30000));
    EXPECT_EQ(LogCapture::CountErrorsContaining("REST API reply too large"), 1);
    EXPECT_EQ(LogCapture::CountErrorsContaining("REST API request error"), 0);
    EXPECT_TRUE(probe.values.isEmpty());
}

}  // namespace
