// Dashboard history end to end: a request published on "request/<topic>"
// reaches an MQTT client protocol, the protocol manager asks the SQL history
// store linked to the tag, and the answer comes back in chunks on
// "response/<clientId>/<topic>/<requestId>" through the real broker.
#include "fake_protocol.h"
#include "log_capture.h"
#include "mosquitto_test_broker.h"
#include "protocol_manager.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QString kResponseTopic = "response/c1/plant/line1/temp/";

// Stands for the SQL Database protocol: answers every history query at once
// with the result the test set, and records the queries.
class SqlHistoryDouble : public FakeProtocol {
public:
    struct Query {
        QString tag;
        qint64 fromMs;
        qint64 toMs;
        int maxPoints;
    };

    SqlHistoryDouble(const ProtocolData& data, QObject* parent) : FakeProtocol(data, parent)
    {
        protocolData.type = ProtocolType::SqlDatabase;
    }

    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                          int max_points) override
    {
        QPromise<DashboardHistoryResult> promise;
        promise.start();
        QMutexLocker locker(&mutex);
        queries.append({tag, start_ms, end_ms, max_points});
        promise.addResult(answer);
        promise.finish();
        return promise.future();
    }

    static void AnswerWith(const DashboardHistoryResult& result)
    {
        QMutexLocker locker(&mutex);
        answer = result;
        queries.clear();
    }

    static QList<Query> Queries()
    {
        QMutexLocker locker(&mutex);
        return queries;
    }

private:
    static inline QMutex mutex;
    static inline DashboardHistoryResult answer;
    static inline QList<Query> queries;
};

const bool kStoreRegistered =
    ProtocolIf::RegisterDriver<SqlHistoryDouble>(ProtocolType::SqlDatabase, QStringLiteral("SQL Database"));

// MQTT protocol "Dash" whose tag "temp" offers history from tag "h" of the
// SQL protocol "History", to which it is linked.
QJsonObject Configuration(quint16 port)
{
    const QByteArray text = QStringLiteral(R"({
      "Dash": {"Type": "MQTT",
               "CustomData": {"Ip": "127.0.0.1", "Port": %1, "MqttDashboardEnabled": true},
               "Tags": [{"Name": "temp",
                         "CustomData": {"Variable": "plant/line1/temp", "DashboardMode": "Include",
                                        "DashboardHistoryProtocol": "History", "DashboardHistoryTag": "h"},
                         "Links": [{"DestinationProtocol": "History", "DestinationTag": "h"}]}]},
      "History": {"Type": "SQL Database", "CustomData": {},
                  "Tags": [{"Name": "h", "CustomData": {}}]}})")
                                 .arg(port)
                                 .toUtf8();
    return QJsonDocument::fromJson(text).object();
}

QByteArray Request(const QString& requestId, int maxPointsPerChunk = 500)
{
    return QJsonDocument(QJsonObject{{"v", 1},
                                     {"requestId", requestId},
                                     {"clientId", "c1"},
                                     {"from", 1000},
                                     {"to", 9000},
                                     {"maxPoints", 2000},
                                     {"maxPointsPerChunk", maxPointsPerChunk}})
        .toJson(QJsonDocument::Compact);
}

DashboardHistoryResult Points(int count)
{
    DashboardHistoryResult result;
    for (int i = 0; i < count; ++i)
        result.points.append({1000 + i, i * 0.5});
    return result;
}

class MqttHistoryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kStoreRegistered);
        LogCapture::Clear();
        ASSERT_TRUE(broker.Start());
        subscriber = std::make_unique<MqttTestSubscriber>(broker.Port(), QStringList{"response/#"});
        ASSERT_TRUE(subscriber->WaitReady());

        manager = std::make_unique<ProtocolManager>();
        QObject::connect(manager.get(), &ProtocolManager::ProtocolStatusChanged, manager.get(),
                         [this](const QString& name, const QString& status, bool) {
                             if (name == "Dash" && status == "Connected")
                                 connected = true;
                         });
        ASSERT_NE(manager->ReplaceConfiguration(Configuration(broker.Port())).outcome, ReplaceResult::Rejected);
        manager->ConnectAllProtocols();
        ASSERT_TRUE(TestSupport::WaitUntil([this] { return connected; }));

        // The request subscription is live once a malformed request is logged;
        // such a request is never answered.
        ASSERT_TRUE(TestSupport::WaitUntil([this] {
            MqttTestPublish(broker.Port(), "request/plant/line1/temp", "{not json");
            return LogCapture::CountErrorsContaining("Invalid dashboard history request") > 0;
        }));
    }

    void TearDown() override
    {
        manager.reset();
        EXPECT_TRUE(TestSupport::WaitUntil([] { return FakeProtocol::LiveCount() == 0; }));
        // Nothing beyond the answers each test expected arrived.
        MqttTestSubscriber::Message stray;
        if (subscriber) {
            EXPECT_FALSE(subscriber->Next("response/", &stray, 300)) << stray.topic.toStdString();
        }
    }

    // The next chunk on the response topic of requestId.
    QByteArray NextChunk(const QString& requestId)
    {
        MqttTestSubscriber::Message message;
        if (!subscriber->Next(kResponseTopic + requestId, &message))
            return {};
        EXPECT_EQ(message.topic, kResponseTopic + requestId);
        EXPECT_EQ(message.qos, 1);
        EXPECT_FALSE(message.retain);
        return message.payload;
    }

    MosquittoTestBroker broker;
    std::unique_ptr<MqttTestSubscriber> subscriber;
    std::unique_ptr<ProtocolManager> manager;
    bool connected = false;
};

TEST_F(MqttHistoryEndToEnd, AnswerArrivesInChunksOnTheResponseTopic)
{
    const struct {
        const char* requestId;
        int points;
        int perChunk;
        QList<int> sizes;
    } cases[] = {{"r1", 1200, 500, {500, 500, 200}}, {"r2", 0, 500, {0}}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestId);
        SqlHistoryDouble::AnswerWith(Points(c.points));
        ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/plant/line1/temp", Request(c.requestId, c.perChunk)));

        qint64 expectedTime = 1000;
        for (int k = 0; k < c.sizes.size(); ++k) {
            const QJsonObject chunk = QJsonDocument::fromJson(NextChunk(c.requestId)).object();
            ASSERT_FALSE(chunk.isEmpty()) << "chunk " << k;
            EXPECT_EQ(chunk.value("v").toInt(), 1);
            EXPECT_EQ(chunk.value("requestId").toString(), c.requestId);
            EXPECT_EQ(chunk.value("chunk").toInt(-1), k);
            EXPECT_EQ(chunk.value("more").toBool(), k + 1 < c.sizes.size());
            EXPECT_FALSE(chunk.contains("error"));
            const QJsonArray points = chunk.value("points").toArray();
            ASSERT_EQ(points.size(), c.sizes[k]);
            for (const QJsonValue& point : points) {
                EXPECT_EQ(point.toArray().at(0).toInteger(), expectedTime);
                EXPECT_EQ(point.toArray().at(1).toDouble(), (expectedTime - 1000) * 0.5);
                ++expectedTime;
            }
        }

        const auto queries = SqlHistoryDouble::Queries();
        ASSERT_EQ(queries.size(), 1);
        EXPECT_EQ(queries[0].tag, "h");
        EXPECT_EQ(queries[0].fromMs, 1000);
        EXPECT_EQ(queries[0].toMs, 9000);
        EXPECT_EQ(queries[0].maxPoints, 2000);
    }
}

TEST_F(MqttHistoryEndToEnd, ChunksAreCompactJsonInKeyOrder)
{
    SqlHistoryDouble::AnswerWith(Points(3));
    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/plant/line1/temp", Request("r3")));
    EXPECT_EQ(NextChunk("r3"),
              QByteArray(R"({"chunk":0,"more":false,"points":[[1000,0],[1001,0.5],[1002,1]],"requestId":"r3","v":1})"));
}

TEST_F(MqttHistoryEndToEnd, FailedQueryIsAnsweredWithOneErrorChunk)
{
    DashboardHistoryResult failed = Points(5);
    failed.errorCode = "DATABASE_UNAVAILABLE";
    failed.errorMessage = "The selected database is not connected.";
    SqlHistoryDouble::AnswerWith(failed);
    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/plant/line1/temp", Request("r4")));
    EXPECT_EQ(NextChunk("r4"), QByteArray(R"({"chunk":0,"error":{"code":"DATABASE_UNAVAILABLE",)"
                                          R"("message":"The selected database is not connected."},)"
                                          R"("more":false,"points":[],"requestId":"r4","v":1})"));
}

}  // namespace
