// Dashboard history end to end with the real SQL protocol: values published
// over MQTT travel along a link into PostgreSQL, and a dashboard's history
// request on "request/<topic>" is answered from that table in chunks on
// "response/<clientId>/<topic>/<requestId>".
#include "log_capture.h"
#include "mosquitto_test_broker.h"
#include "running_manager.h"
#include "sql_test_server.h"
#include "test_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kTopic = "plant/line1/temp";
const QString kResponseTopic = "response/c1/plant/line1/temp/";

QJsonObject Configuration(quint16 brokerPort, const QMap<QString, QVariant>& sqlSettings)
{
    QJsonObject dash{{"Type", "MQTT"},
                     {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", brokerPort}, {"MqttDashboardEnabled", true}}},
                     {"Tags", QJsonArray{QJsonObject{
                                  {"Name", "temp"},
                                  {"CustomData", QJsonObject{{"Variable", kTopic},
                                                             {"DashboardMode", "Include"},
                                                             {"DashboardHistoryProtocol", "History"},
                                                             {"DashboardHistoryTag", "h"}}},
                                  {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "History"},
                                                                   {"DestinationTag", "h"}}}}}}}};
    QJsonObject history{{"Type", "SQL Database"},
                        {"CustomData", QJsonObject::fromVariantMap(sqlSettings)},
                        {"Tags", QJsonArray{QJsonObject{{"Name", "h"}, {"CustomData", QJsonObject{}}}}}};
    return QJsonObject{{"Dash", dash}, {"History", history}};
}

QByteArray Request(const QString& requestId, qint64 from, qint64 to)
{
    return QJsonDocument(QJsonObject{{"v", 1},
                                     {"requestId", requestId},
                                     {"clientId", "c1"},
                                     {"from", from},
                                     {"to", to},
                                     {"maxPoints", 2000},
                                     {"maxPointsPerChunk", 100}})
        .toJson(QJsonDocument::Compact);
}

TEST(SqlMqttHistory, StoredValuesAnswerTheDashboardInChunks)
{
    LogCapture::Clear();
    SqlTestServer* server = SqlTestServer::Shared(SqlTestServer::Kind::PostgreSql);
    ASSERT_NE(server, nullptr);
    const QString database = server->CreateDatabase();
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), QStringList{"response/#"});
    ASSERT_TRUE(subscriber.WaitReady());

    RunningManager manager;
    ASSERT_TRUE(manager.Start(Configuration(broker.Port(), server->Settings(database)), 15000));
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        MqttTestPublish(broker.Port(), "request/" + kTopic, "{not json");
        return LogCapture::CountErrorsContaining("Invalid dashboard history request") > 0;
    }));

    const auto nextChunk = [&](const QString& requestId) {
        MqttTestSubscriber::Message message;
        EXPECT_TRUE(subscriber.Next(kResponseTopic + requestId, &message, 10000)) << requestId.toStdString();
        return QJsonDocument::fromJson(message.payload).object();
    };
    const qint64 from = QDateTime::currentMSecsSinceEpoch() - 60000;

    // Nothing stored yet: the table does not exist, the answer is empty.
    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/" + kTopic, Request("r0", from, from + 600000)));
    const QJsonObject empty = nextChunk("r0");
    EXPECT_FALSE(empty.contains("error"));
    EXPECT_EQ(empty.value("points").toArray().size(), 0);
    EXPECT_FALSE(empty.value("more").toBool(true));

    // The manager's protocols live on worker threads; each value is stored
    // before the next one is sent, so that every change reaches the table.
    for (const QString value : {"1.5", "2", "-3"}) {
        ASSERT_TRUE(MqttTestPublish(broker.Port(), kTopic, value.toUtf8()));
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&] { return server->Run(database, "SELECT value FROM h").split('\n').contains(value); }, 10000))
            << value.toStdString();
    }
    EXPECT_EQ(server->Run(database, "SELECT sample_count, sum_value FROM tag_metadata"), "3\t0.5");
    // 147 later rows, one a second, so that the answer takes two chunks.
    bool inserted = false;
    server->Run(database,
                QStringLiteral("SET ROLE %1; INSERT INTO h SELECT 'P', 't', to_char((now() AT TIME ZONE 'UTC') + n * "
                               "interval '1 second', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), n::text, 'integer' FROM "
                               "generate_series(1, 147) AS n")
                    .arg(SqlTestServer::kUser),
                &inserted);
    ASSERT_TRUE(inserted);

    ASSERT_TRUE(MqttTestPublish(broker.Port(), "request/" + kTopic, Request("r1", from, from + 600000)));
    QList<double> values;
    QList<int> sizes;
    for (int k = 0; k < 2; ++k) {
        const QJsonObject chunk = nextChunk("r1");
        EXPECT_EQ(chunk.value("chunk").toInt(-1), k);
        EXPECT_EQ(chunk.value("more").toBool(), k == 0);
        EXPECT_FALSE(chunk.contains("error"));
        const QJsonArray points = chunk.value("points").toArray();
        sizes << points.size();
        for (const QJsonValue& point : points) {
            EXPECT_GE(point.toArray().at(0).toInteger(), from);
            values << point.toArray().at(1).toDouble();
        }
    }
    EXPECT_EQ(sizes, (QList<int>{100, 50}));
    ASSERT_EQ(values.size(), 150);
    EXPECT_EQ(values.mid(0, 4), (QList<double>{1.5, 2, -3, 1}));
    EXPECT_EQ(values.last(), 147);

    manager.Stop();
    MqttTestSubscriber::Message stray;
    EXPECT_FALSE(subscriber.Next("response/", &stray, 300)) << stray.topic.toStdString();
}

}  // namespace
