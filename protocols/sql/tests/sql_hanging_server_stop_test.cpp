// Two SQL Database protocols share their worker thread with an MQTT client.
// Their server hangs (SIGSTOP) while their writers hold values: one protocol
// is disconnected and the other removed. Neither waits for the server, the
// MQTT client's values keep reaching the broker, and once the writers' stop
// time is up what they held is counted, the removed protocol's too; after
// the server resumes, the rows and the counts add up to the values offered,
// each counted once.
#include "log_capture.h"
#include "mosquitto_test_broker.h"
#include "running_manager.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>

namespace {

constexpr int kTags = 10;
// "At once", with room for a slow machine: a stop that waited for the
// server would take the writers' whole stop time, five seconds.
constexpr qint64 kAtOnceMs = 1000;
const QStringList kStoring{QStringLiteral("History"), QStringLiteral("Archive")};
const QStringList kNotStored{QStringLiteral("Failed to insert value into SQL table"),
                             QStringLiteral("SQL history values not stored while the protocol is disconnected")};

QString TagName(const QString& protocol, int i)
{
    return QStringLiteral("%1_%2").arg(protocol.toLower()).arg(i);
}

QJsonObject Configuration(quint16 broker_port, const QMap<QString, QVariant>& sql_settings)
{
    QJsonObject configuration{
        {"Broker", QJsonObject{{"Type", "MQTT"},
                               {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", broker_port}}},
                               {"Tags", QJsonArray{QJsonObject{{"Name", "m"},
                                                               {"CustomData", QJsonObject{{"Variable", "plant/m"}}}}}}}}};
    for (const QString& name : kStoring) {
        QJsonArray tags;
        for (int i = 0; i < kTags; ++i)
            tags.append(QJsonObject{{"Name", TagName(name, i)}});
        configuration.insert(name, QJsonObject{{"Type", "SQL Database"},
                                               {"CustomData", QJsonObject::fromVariantMap(sql_settings)},
                                               {"Tags", tags}});
    }
    return configuration;
}

class SqlHangingServerStop : public SqlClientTest {
protected:
    // Offers the value to every tag of the SQL protocols named, and waits
    // until each has handed the values of its turn to its writers.
    void PublishRound(ProtocolManager& manager, int round, const QStringList& names = kStoring)
    {
        for (const QString& name : names) {
            const auto protocol = manager.Instances().value(name);
            QFuture<bool> last;
            for (int i = 0; i < kTags; ++i)
                last = protocol->Publish(TagName(name, i), QString::number(round), QStringLiteral("PLC1::Source"));
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return last.isFinished(); }));
            // Queued behind the hand-over to the writers.
            auto answered = protocol->GetProperties();
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return answered.isFinished(); }));
            offered += kTags;
        }
    }

    qint64 StoredRows()
    {
        return server->Run(database, QStringLiteral("SELECT SUM(sample_count) FROM tag_metadata")).toLongLong();
    }

    qint64 offered = 0;
};

TEST_P(SqlHangingServerStop, ADisconnectAndARemovalWaitForNoServerAndWhatTheWritersHeldIsCountedOnce)
{
    SqlTestServer own(GetParam());
    ASSERT_TRUE(StartOwnServer(own));
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), {"plant/#"});
    ASSERT_TRUE(subscriber.WaitReady());
    RunningManager running;
    ASSERT_TRUE(running.Start(Configuration(broker.Port(), own.Settings(database)), 30000));
    ProtocolManager& manager = running.Manager();
    PublishRound(manager, 0);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return StoredRows() == offered; }, 30000));

    own.Freeze(true);
    const auto thaw = qScopeGuard([&] { own.Freeze(false); });
    PublishRound(manager, 1);
    QElapsedTimer stop;
    stop.start();
    QFuture<void> disconnected = manager.Instances().value("History")->Disconnect();
    manager.RemoveProtocolInstance("Archive");
    EXPECT_LT(stop.elapsed(), kAtOnceMs);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 10000));
    EXPECT_LT(stop.elapsed(), kAtOnceMs);

    // The thread the SQL protocols shared goes on serving the MQTT client.
    const auto mqtt = manager.Instances().value("Broker");
    for (int value = 1; value <= 5; ++value) {
        QElapsedTimer delivery;
        delivery.start();
        mqtt->Publish("m", QString::number(value), {});
        MqttTestSubscriber::Message message;
        ASSERT_TRUE(subscriber.Next("plant/m", &message, 5000));
        EXPECT_EQ(message.payload, QByteArray::number(value));
        EXPECT_LT(delivery.elapsed(), 1000) << value;
    }

    // The writers' time is up while the server still hangs: the values they
    // held are counted, those of the protocol that is gone as well.
    const auto counted = [] {
        return LoggedValues(kNotStored) + LoggedValues({SqlHistoryWriter::kOutcomeUnknownMessage});
    };
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return counted() >= 2 * kTags; }, 15000))
        << LogCapture::Errors().join('\n').toStdString();
    own.Freeze(false);

    // Stored afresh once the server answers: the writers before have ended
    // by then, and what they held was never stored behind its count.
    manager.Instances().value("History")->Connect();
    PublishRound(manager, 2, {"History"});
    const qint64 notStored = LoggedValues(kNotStored);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return StoredRows() + notStored >= offered; }, 30000));
    EXPECT_EQ(StoredRows() + LoggedValues(kNotStored), offered) << LogCapture::Errors().join('\n').toStdString();
    EXPECT_GE(StoredRows() + counted(), offered);
}

SQL_ON_BOTH_SERVERS(SqlHangingServerStop);

}  // namespace
