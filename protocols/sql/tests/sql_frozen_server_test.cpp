// A plant's protocols share their worker thread with the SQL Database
// protocol. While the SQL server hangs (SIGSTOP) a Modbus poll keeps its
// request rate and an MQTT destination of the same tags receives every
// value, whatever the dashboards ask of the frozen history meanwhile.
#include "log_capture.h"
#include "modbus_test_support.h"
#include "mosquitto_test_broker.h"
#include "running_manager.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <memory>

namespace {

constexpr int kTags = 20;
constexpr int kPollMs = 100;
constexpr int kFrozenMs = 10000;

QString TagName(int i)
{
    return QStringLiteral("t%1").arg(i);
}

// Modbus polls kTags holding registers of the device, each linked to a tag
// of the SQL protocol and to a topic of the MQTT protocol, which also serves
// dashboards the history of the first tag.
QJsonObject Configuration(int devicePort, quint16 brokerPort, const QMap<QString, QVariant>& sql_settings)
{
    QJsonArray field;
    QJsonArray topics;
    QJsonArray history;
    for (int i = 0; i < kTags; ++i) {
        field.append(QJsonObject{
            {"Name", TagName(i)},
            {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", i}, {"Id", 1}}},
            {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "History"}, {"DestinationTag", TagName(i)}},
                                 QJsonObject{{"DestinationProtocol", "Broker"}, {"DestinationTag", TagName(i)}}}}});
        topics.append(QJsonObject{{"Name", TagName(i)}, {"CustomData", QJsonObject{{"Variable", "plant/" + TagName(i)}}}});
        history.append(QJsonObject{{"Name", TagName(i)}, {"CustomData", QJsonObject{}}});
    }
    topics.append(QJsonObject{
        {"Name", "dash"},
        {"CustomData", QJsonObject{{"Variable", "dashboard/t0"},
                                   {"DashboardMode", "Include"},
                                   {"DashboardHistoryProtocol", "History"},
                                   {"DashboardHistoryTag", TagName(0)}}},
        {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "History"}, {"DestinationTag", TagName(0)}}}}});
    return QJsonObject{
        {"Field", QJsonObject{{"Type", "Modbus TCP Client"},
                              {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", QString::number(devicePort)},
                                                         {"PollingTime", kPollMs}, {"Timeout", 1000}}},
                              {"Tags", field}}},
        {"Broker", QJsonObject{{"Type", "MQTT"},
                               {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", brokerPort},
                                                          {"MqttDashboardEnabled", true}}},
                               {"Tags", topics}}},
        {"History", QJsonObject{{"Type", "SQL Database"},
                                {"CustomData", QJsonObject::fromVariantMap(sql_settings)},
                                {"Tags", history}}}};
}

using SqlFrozenServer = ::testing::TestWithParam<SqlTestServer::Kind>;

TEST_P(SqlFrozenServer, AModbusPollAndAnMqttDestinationOfTheSameTagsGoOnWhileTheServerHangs)
{
    LogCapture::Clear();
    SqlTestServer server(GetParam());
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    const QString database = server.CreateDatabase();
    ModbusTest::PeerServer device;
    ASSERT_TRUE(device.StartTcp({"--counting"}));
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), QStringList{"plant/#", "response/#"});
    ASSERT_TRUE(subscriber.WaitReady());

    RunningManager manager;
    ASSERT_TRUE(manager.Start(Configuration(device.Port(), broker.Port(), server.Settings(database)), 20000));
    // The values flow into every table before the server hangs.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return server.Run(database, QStringLiteral("SELECT COUNT(*) FROM t%1").arg(kTags - 1)).toInt() > 0; },
        20000));

    const auto requests = [&] { return device.Command("requests").mid(6).toLongLong(); };
    const auto pollRate = [&](int ms) {
        const qint64 before = requests();
        QElapsedTimer clock;
        clock.start();
        TestSupport::Spin(ms);
        return double(requests() - before) * 1000.0 / double(clock.elapsed());
    };
    const double thawedRate = pollRate(3000);
    server.Freeze(true);
    // A dashboard asks for the history that the frozen server holds.
    ASSERT_TRUE(MqttTestPublish(
        broker.Port(), "request/dashboard/t0",
        QJsonDocument(QJsonObject{{"v", 1}, {"requestId", "r1"}, {"clientId", "c1"}, {"from", 0},
                                  {"to", QDateTime::currentMSecsSinceEpoch()}, {"maxPoints", 100},
                                  {"maxPointsPerChunk", 100}})
            .toJson(QJsonDocument::Compact)));
    const double frozenRate = pollRate(kFrozenMs);
    server.Freeze(false);
    // Once the server thaws, the dashboard gets its answer.
    MqttTestSubscriber::Message answer;
    EXPECT_TRUE(subscriber.Next("response/c1/dashboard/t0/r1", &answer, 15000));
    EXPECT_GT(thawedRate, 0.0);
    EXPECT_GE(frozenRate, 0.8 * thawedRate) << "polls a second: " << thawedRate << " before, " << frozenRate
                                            << " while the server hung";
    manager.Stop();

    // Every poll answers one fresh number for all the registers: each topic
    // got every number from its first on, once and in order, through the
    // freeze.
    std::map<QString, QList<int>> received;
    MqttTestSubscriber::Message message;
    while (subscriber.Next("plant/", &message, 1000))
        received[message.topic] << message.payload.toInt();
    const int polls = int(kFrozenMs / kPollMs * 0.8);
    for (int i = 0; i < kTags; ++i) {
        const QList<int>& values = received["plant/" + TagName(i)];
        ASSERT_GT(values.size(), polls) << TagName(i).toStdString();
        for (qsizetype k = 1; k < values.size(); ++k)
            ASSERT_EQ(values[k], values[k - 1] + 1) << TagName(i).toStdString() << " at " << k;
    }
}

SQL_ON_BOTH_SERVERS(SqlFrozenServer);

}  // namespace
