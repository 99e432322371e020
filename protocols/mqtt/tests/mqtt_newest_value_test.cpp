// Newest value wins on the way to a broker that falls behind: a pymodbus
// device polled by the gateway, its registers linked to MQTT tags, a real
// mosquitto frozen (SIGSTOP) while the device's values change many times,
// and a subscriber that counts what arrives once the broker runs again; and
// the poll slows to what the broker takes, read by read. A broker that keeps
// up is handed the next values while it carries the last; one that answers
// slowly is handed one batch at a time.
#include "mark_watching_relay.h"
#include "modbus_test_support.h"
#include "mosquitto_test_broker.h"
#include "mqtt_client.h"
#include "protocol_manager.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

constexpr int kTags = 8;
constexpr int kRoundsWhileFrozen = 12;

// tags holding registers from address 0, polled every pollMs, each linked to
// the topic newest/<address>.
QJsonObject Configuration(int devicePort, quint16 brokerPort, int tags = kTags, int pollMs = 20)
{
    QJsonArray sourceTags;
    QJsonArray topicTags;
    for (int i = 0; i < tags; ++i) {
        const QString name = QStringLiteral("t%1").arg(i);
        sourceTags.append(QJsonObject{
            {"Name", name},
            {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", i}, {"Id", 1}}},
            {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "Broker"}, {"DestinationTag", name}}}}});
        topicTags.append(
            QJsonObject{{"Name", name}, {"CustomData", QJsonObject{{"Variable", QStringLiteral("newest/%1").arg(i)}}}});
    }
    return QJsonObject{
        {"Device",
         QJsonObject{{"Type", "Modbus TCP Client"},
                     {"CustomData",
                      QJsonObject{{"Ip", "127.0.0.1"}, {"Port", devicePort}, {"PollingTime", pollMs}, {"Timeout", 1000}}},
                     {"Tags", sourceTags}}},
        {"Broker", QJsonObject{{"Type", "MQTT"},
                               {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", brokerPort}}},
                               {"Tags", topicTags}}}};
}

// Sets every register of the device to value.
bool SetAll(ModbusTest::PeerServer& device, int value)
{
    for (int i = 0; i < kTags; ++i) {
        if (!device.Set(1, "hr", i, value))
            return false;
    }
    return true;
}

// Reads the subscriber's messages on newest/<i> until every tag has shown
// value, noting each tag's values in order; false on time-out.
bool ReadUntilEveryTagShows(MqttTestSubscriber& subscriber, int value, QList<QList<int>>& seen, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto done = [&] {
        for (const QList<int>& values : seen) {
            if (values.isEmpty() || values.last() != value)
                return false;
        }
        return true;
    };
    MqttTestSubscriber::Message message;
    while (!done()) {
        const int left = timeoutMs - static_cast<int>(elapsed.elapsed());
        if (left <= 0 || !subscriber.Next("newest/", &message, left))
            return false;
        const int tag = message.topic.section(QLatin1Char('/'), 1).toInt();
        if (tag >= 0 && tag < kTags)
            seen[tag].append(message.payload.toInt());
    }
    return true;
}

// The gateway's source and destination, connected.
bool StartGateway(ProtocolManager& manager, const QJsonObject& configuration)
{
    int connected = 0;
    QObject::connect(&manager, &ProtocolManager::ProtocolStatusChanged, &manager,
                     [&connected](const QString&, const QString& status, bool) {
                         if (status == "Connected")
                             ++connected;
                     });
    if (manager.ReplaceConfiguration(configuration).outcome == ReplaceResult::Rejected)
        return false;
    manager.ConnectAllProtocols();
    const bool started = TestSupport::WaitUntil([&] { return connected >= 2; }, 30000);
    QObject::disconnect(&manager, &ProtocolManager::ProtocolStatusChanged, &manager, nullptr);
    return started;
}

TEST(MqttNewestValueTest, AFrozenBrokerGetsEachTagsLatestValueAndAtMostOneStaleOneBeforeIt)
{
    ModbusTest::PeerServer device;
    ASSERT_TRUE(device.StartTcp());
    ASSERT_TRUE(SetAll(device, 1));
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), {"newest/#"});
    ASSERT_TRUE(subscriber.WaitReady());

    ProtocolManager manager;
    ASSERT_TRUE(StartGateway(manager, Configuration(device.Port(), broker.Port())));

    QList<QList<int>> seen(kTags);
    ASSERT_TRUE(ReadUntilEveryTagShows(subscriber, 1, seen, 30000));

    // Frozen, the broker reads nothing: every value the gateway polls now
    // waits somewhere on its way, and only the newest of each tag may.
    broker.Pause();
    for (int round = 2; round < 2 + kRoundsWhileFrozen; ++round) {
        ASSERT_TRUE(SetAll(device, round));
        // Several polls per round.
        TestSupport::Spin(100);
    }
    const int latest = 1 + kRoundsWhileFrozen;
    broker.Resume();

    seen = QList<QList<int>>(kTags);
    ASSERT_TRUE(ReadUntilEveryTagShows(subscriber, latest, seen, 30000));
    for (int i = 0; i < kTags; ++i) {
        // The value the broker had already been handed when it froze may
        // still come; nothing older than the latest beyond that.
        EXPECT_LE(seen[i].size(), 2) << "tag " << i << " got " << seen[i].size() << " values, ending with "
                                     << seen[i].last();
    }
    // And nothing after the latest.
    MqttTestSubscriber::Message stray;
    EXPECT_FALSE(subscriber.Next("newest/", &stray, 500)) << stray.topic.toStdString();
}

// The gateway's MQTT client, read by the test thread through its atomics.
MqttClient* Client(ProtocolManager& manager)
{
    return dynamic_cast<MqttClient*>(manager.Instances().value(QStringLiteral("Broker")).get());
}

// Freezes a process for frozenMs and lets it run for runMs, over and over,
// until the object goes; leaves it frozen or running as the caller says.
class FrozenInSlices {
public:
    FrozenInSlices(qint64 pid, long frozenMs, long runMs)
        : thread([this, pid, frozenMs, runMs] {
              while (!stop.load()) {
                  ::kill(static_cast<pid_t>(pid), SIGSTOP);
                  SleepMs(frozenMs);
                  ::kill(static_cast<pid_t>(pid), SIGCONT);
                  SleepMs(runMs);
              }
          })
    {
    }
    ~FrozenInSlices() { Stop(); }
    void Stop()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }

private:
    static void SleepMs(long ms)
    {
        const timespec at{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&at, nullptr);
    }
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Subscribers that take every value and drop it, so each value costs the
// broker several sends and the broker, not the device, sets the pace on any
// machine; gone with the object.
class BrokerLoad {
public:
    explicit BrokerLoad(quint16 port)
    {
        for (QProcess& subscriber : subscribers) {
            subscriber.setStandardOutputFile(QProcess::nullDevice());
            subscriber.start(QStringLiteral("mosquitto_sub"), {QStringLiteral("-p"), QString::number(port),
                                                               QStringLiteral("-t"), QStringLiteral("newest/#")});
        }
    }
    ~BrokerLoad()
    {
        for (QProcess& subscriber : subscribers) {
            subscriber.kill();
            subscriber.waitForFinished(5000);
        }
    }

private:
    std::array<QProcess, 4> subscribers;
};

// A subscriber that writes every value it gets, "<topic> <payload>" a line,
// to a file the test reads from any point on.
class RecordingSubscriber {
public:
    bool Start(quint16 port)
    {
        process.setStandardOutputFile(Path());
        process.start(QStringLiteral("mosquitto_sub"), {QStringLiteral("-p"), QString::number(port),
                                                        QStringLiteral("-t"), QStringLiteral("newest/#"),
                                                        QStringLiteral("-F"), QStringLiteral("%t %p")});
        return process.waitForStarted(5000);
    }
    QString Path() const { return directory.filePath(QStringLiteral("received")); }
    void Stop()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    ~RecordingSubscriber() { Stop(); }

private:
    QTemporaryDir directory;
    QProcess process;
};

// A counting device polled by the gateway into a mosquitto that its own
// subscribers keep busy, and a subscriber that records what comes through;
// the gateway reaches the broker through a relay that watches the marks
// when asked to.
struct LoadedBrokerPlant {
    bool Start(int tags, int pollMs, bool throughRelay = false)
    {
        if (!device.StartTcp({"--counting"}) || !broker.Start() || !subscriber.Start(broker.Port()))
            return false;
        load.emplace(broker.Port());
        if (throughRelay)
            relay.emplace(broker.Port());
        return StartGateway(manager, Configuration(device.Port(), relay ? relay->Port() : broker.Port(), tags, pollMs));
    }

    ModbusTest::PeerServer device;
    MosquittoTestBroker broker;
    RecordingSubscriber subscriber;
    std::optional<BrokerLoad> load;
    std::optional<MarkWatchingRelay> relay;
    ProtocolManager manager;
};

// One read of kOneReadTags registers per cycle, each read a fresh count, as
// fast as the gateway goes: far more values than the broker carries, and
// every batch holds every tag.
constexpr int kOneReadTags = 100;

// Whether the subscriber has received line ("<topic> <payload>"), reading on
// from where the last call stopped.
class ReceivedLines {
public:
    explicit ReceivedLines(const QString& path)
        : file(path)
    {
    }
    bool Contains(const QByteArray& line)
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return false;
        pending += file.readAll();
        QList<QByteArray> lines = pending.split('\n');
        // The subscriber may be writing the last one.
        pending = lines.takeLast();
        return lines.contains(line);
    }

private:
    QFile file;
    QByteArray pending;
};

// Handed a chunk of values only once it answered the mark behind the one
// before, a broker would sit idle while the gateway hands the next chunk
// over. A relay in front of it sees values go on to it while a mark is
// still unanswered, and the subscriber gets them.
TEST(MqttNewestValueTest, ABrokerThatKeepsUpGetsTheNextValuesWhileItCarriesTheLast)
{
    LoadedBrokerPlant plant;
    ASSERT_TRUE(plant.Start(kOneReadTags, 1, true));
    // The gateway hands a chunk over just before the broker is done with
    // the last, so the two meet at the broker now and then, not at once.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !plant.relay->FirstValueWhileAMarkWasOut().isEmpty(); }, 90000))
        << "no value went on while a mark was out";
    const QByteArray value = plant.relay->FirstValueWhileAMarkWasOut().toUtf8();
    ReceivedLines received(plant.subscriber.Path());
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return received.Contains(value); }, 30000)) << value.toStdString();
}

TEST(MqttNewestValueTest, ABrokerSlowToAnswerGetsOneBatchAtATimeAndAtMostOneStaleValuePerTag)
{
    LoadedBrokerPlant plant;
    ASSERT_TRUE(plant.Start(kOneReadTags, 1));
    QFile received(plant.subscriber.Path());
    MqttClient* client = Client(plant.manager);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return received.size() > 0; }, 30000));
    // Running freely first, so that more than one batch may be out.
    TestSupport::Spin(1000);

    // Frozen most of the time, the broker answers most batches late.
    FrozenInSlices slices(plant.broker.ProcessId(), 80, 5);
    TestSupport::Spin(1000);
    client->TakeMostHandOversInFlight();
    TestSupport::Spin(3000);
    EXPECT_EQ(client->TakeMostHandOversInFlight(), 1);

    // Frozen for good now: what reaches the subscriber meanwhile was routed
    // before. Whatever comes once it runs again and was read before that,
    // per tag: the value it was handed and the newest one, which waited in
    // the gateway.
    slices.Stop();
    plant.broker.Pause();
    TestSupport::Spin(1000);
    const qint64 routedBefore = received.size();
    const int readBeforeResume = plant.device.Count(3);
    plant.broker.Resume();
    TestSupport::Spin(1500);
    plant.subscriber.Stop();
    ASSERT_TRUE(received.open(QIODevice::ReadOnly) && received.seek(routedBefore));
    QList<int> staleCount(kOneReadTags);
    for (const QByteArray& line : received.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int tag = fields.value(0).mid(fields.value(0).lastIndexOf('/') + 1).toInt();
        if (fields.size() == 2 && tag >= 0 && tag < kOneReadTags && fields[1].toInt() <= readBeforeResume)
            ++staleCount[tag];
    }
    for (int i = 0; i < kOneReadTags; ++i)
        EXPECT_LE(staleCount[i], 2) << "tag " << i;
}

// Every read of a counting device answers a fresh number, and a cycle's
// eight reads go while the values of those before are on their way to a
// broker kept at its limit by subscribers of its own. Still every value of
// every register reaches the subscriber, in order: the reads of one cycle
// cover other registers, and a cycle's first read waits for the last
// cycle's values, so none is replaced on its way by its register's next.
TEST(MqttNewestValueTest, EveryValueOfACountingRegisterReachesTheSubscriber)
{
    constexpr int kReadTags = 1000;
    LoadedBrokerPlant plant;
    ASSERT_TRUE(plant.Start(kReadTags, 20));
    QFile received(plant.subscriber.Path());
    const int readsBefore = plant.device.Count(3);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return plant.device.Count(3) >= readsBefore + 20 * 8; }, 60000));
    // Those reads' values arrive meanwhile; the later ones may be cut short.
    TestSupport::Spin(1000);
    plant.subscriber.Stop();

    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = received.readAll().split('\n');
    // Cut short by the kill, the last line may be part of one.
    lines.removeLast();
    QList<QList<int>> values(kReadTags);
    for (const QByteArray& line : std::as_const(lines)) {
        const QList<QByteArray> fields = line.split(' ');
        const int tag = fields.value(0).mid(fields.value(0).lastIndexOf('/') + 1).toInt();
        if (fields.size() == 2 && tag >= 0 && tag < kReadTags)
            values[tag].append(fields[1].toInt());
    }
    // Each read's number reached the subscriber: the numbers seen leave no
    // read out.
    std::set<int> reads;
    for (const QList<int>& seen : std::as_const(values))
        reads.insert(seen.cbegin(), seen.cend());
    ASSERT_GE(reads.size(), 20u * 8);
    EXPECT_EQ(static_cast<int>(reads.size()), *reads.rbegin() - *reads.begin() + 1);
    // And each of its registers got it: each cycle reads the registers in
    // address order and they arrive in that order, so every register has as
    // many values as the next, or one more where the kill cut the last cycle
    // short; a register whose value was replaced on its way has one fewer
    // than the next.
    for (int tag = 0; tag < kReadTags; ++tag) {
        const QList<int>& seen = values[tag];
        EXPECT_LE(values.first().size() - seen.size(), 1) << "tag " << tag;
        if (tag + 1 < kReadTags)
            EXPECT_GE(seen.size(), values[tag + 1].size()) << "tag " << tag;
        for (qsizetype i = 1; i < seen.size(); ++i)
            ASSERT_GT(seen[i], seen[i - 1]) << "tag " << tag << " value " << i;
    }
}

TEST(MqttNewestValueTest, AFrozenBrokerHoldsTheReadsWhoseValuesItCannotTake)
{
    // Every read answers fresh values; a cycle takes eight reads of 125
    // registers, once a second.
    constexpr int kReadTags = 1000;
    constexpr int kReadsPerCycle = kReadTags / 125;
    ModbusTest::PeerServer device;
    ASSERT_TRUE(device.StartTcp({"--counting"}));
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), {"newest/#"});
    ASSERT_TRUE(subscriber.WaitReady());
    ProtocolManager manager;
    ASSERT_TRUE(StartGateway(manager, Configuration(device.Port(), broker.Port(), kReadTags, 1000)));

    // A whole cycle arrived: its last register's value is through.
    const QString lastTopic = QStringLiteral("newest/%1").arg(kReadTags - 1);
    MqttTestSubscriber::Message message;
    ASSERT_TRUE(subscriber.Next(lastTopic, &message, 30000));

    // Frozen before the next cycle starts, the broker takes in what its
    // kernel holds, one chunk and its mark, and answers nothing: the
    // gateway reads the values that fill the chunk, those that wait behind
    // it and, as the broker had room until then, one read more whose
    // values wait in the link forwarding, and then no more until the broker
    // runs again. A cycle read at once would read all eight.
    broker.Pause();
    const int readsBefore = device.Count(3);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return device.Count(3) > readsBefore; }, 30000));
    // Two cycles' ticks, well within the wait for a broker that takes
    // nothing: reads that do not come have no event to wait for.
    TestSupport::Spin(2000);
    EXPECT_LE(device.Count(3) - readsBefore, 4);

    // Running again, the broker takes what waited, and the reads go on.
    broker.Resume();
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return device.Count(3) >= readsBefore + 2 * kReadsPerCycle; }, 30000));
}

}  // namespace
