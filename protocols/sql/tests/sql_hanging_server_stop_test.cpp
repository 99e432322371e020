// Two SQL Database protocols share their worker thread with an MQTT client.
// Their server hangs (SIGSTOP) while their writers hold values: one protocol
// is disconnected and the other removed. Neither waits for the server, the
// MQTT client's values keep reaching the broker, and once the writers' stop
// time is up what they held is counted, the removed protocol's too; after
// the server resumes, the rows and the counts add up to the values offered,
// each counted once. The same holds for a protocol removed while its report
// cycle waits in a statement on the hung server.
#include "log_capture.h"
#include "mosquitto_test_broker.h"
#include "running_manager.h"
#include "sql_ai_report_runner.h"
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <future>
#include <mutex>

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
    // Starts own, the broker with its subscriber, and the plant on them, its
    // SQL protocols with extra over own's settings; their first round stored.
    void StartPlant(SqlTestServer& own, RunningManager& running, const QMap<QString, QVariant>& extra = {})
    {
        ASSERT_TRUE(StartOwnServer(own));
        ASSERT_TRUE(broker.Start());
        subscriber = std::make_unique<MqttTestSubscriber>(broker.Port(), QStringList{"plant/#"});
        ASSERT_TRUE(subscriber->WaitReady());
        QMap<QString, QVariant> settings = own.Settings(database);
        settings.insert(extra);
        ASSERT_TRUE(running.Start(Configuration(broker.Port(), settings), 30000));
        PublishRound(running.Manager(), 0);
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return StoredRows() == offered; }, 30000));
    }

    // The thread the SQL protocols shared goes on serving the MQTT client.
    void ExpectMqttValuesFlow(ProtocolManager& manager)
    {
        const auto mqtt = manager.Instances().value("Broker");
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer delivery;
            delivery.start();
            mqtt->Publish("m", QString::number(++published), {});
            MqttTestSubscriber::Message message;
            ASSERT_TRUE(subscriber->Next("plant/m", &message, 5000));
            EXPECT_EQ(message.payload, QByteArray::number(published));
            EXPECT_LT(delivery.elapsed(), 1000) << published;
        }
    }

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
    MosquittoTestBroker broker;
    std::unique_ptr<MqttTestSubscriber> subscriber;
    int published = 0;
};

// The server's own client holds an exclusive lock on a table of the test
// database until Release: every other statement on that table waits for it.
class TableLock {
public:
    TableLock(SqlTestServer& server, const QString& database, const QString& table)
        : server(server), database(database), table(table)
    {
        const QString hold = server.ServerKind() == SqlTestServer::Kind::PostgreSql
                                 ? QStringLiteral("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(%2);")
                                 : QStringLiteral("LOCK TABLES %1 WRITE; SELECT SLEEP(%2);");
        // A thread of Qt's: the client runs as a QProcess.
        holder.reset(QThread::create([this, sql = hold.arg(table).arg(kHoldSeconds)] {
            this->server.Run(this->database, sql);
        }));
        holder->start();
    }
    ~TableLock()
    {
        Release();
        holder->wait();
    }

    bool Held() const
    {
        const QString sql = server.ServerKind() == SqlTestServer::Kind::PostgreSql
                                ? QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                                 "WHERE c.relname = '%1' AND l.mode = 'AccessExclusiveLock' AND l.granted")
                                      .arg(table)
                                : QStringLiteral("SELECT count(*) FROM information_schema.processlist "
                                                 "WHERE info LIKE 'SELECT SLEEP(%1)%'")
                                      .arg(kHoldSeconds);
        return server.Run(database, sql) == "1";
    }

    // Statements that wait for the lock.
    int Waiting() const
    {
        const QString sql = server.ServerKind() == SqlTestServer::Kind::PostgreSql
                                ? QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")
                                : QStringLiteral("SELECT count(*) FROM information_schema.processlist "
                                                 "WHERE state LIKE 'Waiting for table%'");
        return server.Run(database, sql).toInt();
    }

    // Ends the holding statement, and with it the lock.
    void Release()
    {
        std::call_once(released, [this] {
            if (server.ServerKind() == SqlTestServer::Kind::PostgreSql) {
                server.Run(database, QStringLiteral("SELECT pg_cancel_backend(pid) FROM pg_stat_activity "
                                                    "WHERE query LIKE '%pg_sleep(%1)%' AND pid <> pg_backend_pid()")
                                         .arg(kHoldSeconds));
                return;
            }
            const QString id = server.Run(database, QStringLiteral("SELECT id FROM information_schema.processlist "
                                                                   "WHERE info LIKE 'SELECT SLEEP(%1)%'")
                                                        .arg(kHoldSeconds));
            server.Run(database, QStringLiteral("KILL %1").arg(id));
        });
    }

private:
    static constexpr int kHoldSeconds = 90;
    SqlTestServer& server;
    const QString database;
    const QString table;
    std::unique_ptr<QThread> holder;
    std::once_flag released;
};

TEST_P(SqlHangingServerStop, ADisconnectAndARemovalWaitForNoServerAndWhatTheWritersHeldIsCountedOnce)
{
    SqlTestServer own(GetParam());
    RunningManager running;
    ASSERT_NO_FATAL_FAILURE(StartPlant(own, running));
    ProtocolManager& manager = running.Manager();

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

    ExpectMqttValuesFlow(manager);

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

TEST_P(SqlHangingServerStop, ARemovalWhileAReportCycleWaitsInAStatementReturnsAtOnceAndTheCycleEndsCancelled)
{
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    SqlTestServer own(GetParam());
    const QString tag = TagName("History", 0);
    RunningManager running;
    ASSERT_NO_FATAL_FAILURE(StartPlant(
        own, running,
        {{"AiReportsEnabled", true}, {"AiReportItems", QVariantList{QVariantMap{{"tag", tag}, {"enabled", true}}}}}));
    ProtocolManager& manager = running.Manager();

    // The cycle's export reads the tag's table, which the lock holds, on a
    // server that then hangs.
    TableLock lock(own, database, SqlDatabaseSchemaUtils::NormalizeTagTableName(tag));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return lock.Held(); }, 30000));
    QObject* history = manager.Instances().value("History").get();
    QMetaObject::invokeMethod(history, [history] { history->findChild<SqlAiReportRunner*>()->RunPreparation(true); });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return lock.Waiting() >= 1; }, 30000));
    own.Freeze(true);
    // A removal that waited for the cycle would wait for ever: the server is
    // let go after a while, so that such a wait fails the test and ends.
    std::promise<void> checked;
    std::unique_ptr<QThread> watchdog(QThread::create([&own, &lock, done = checked.get_future().share()] {
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            own.Freeze(false);
            lock.Release();
        }
    }));
    watchdog->start();
    const auto thaw = qScopeGuard([&] {
        checked.set_value();
        watchdog->wait();
        own.Freeze(false);
    });

    QElapsedTimer stop;
    stop.start();
    manager.RemoveProtocolInstance("History");
    EXPECT_LT(stop.elapsed(), kAtOnceMs);

    ExpectMqttValuesFlow(manager);

    // Once the server answers, the cycle finds itself cancelled and ends,
    // with its protocol gone.
    own.Freeze(false);
    lock.Release();
    EXPECT_TRUE(TestSupport::WaitUntil(
        [] {
            return LogCapture::CountErrorsContaining(
                       "AI report runner execution failed (AI report dataset export was cancelled.)")
                   == 1;
        },
        30000))
        << LogCapture::Errors().join('\n').toStdString();
}

SQL_ON_BOTH_SERVERS(SqlHangingServerStop);

}  // namespace
