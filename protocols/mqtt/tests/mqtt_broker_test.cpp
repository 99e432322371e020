#include "mosquitto_test_broker.h"
#include "test_support.h"

#include "data_paths.h"
#include "log_capture.h"
#include "protocol_if.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using TestSupport::WaitUntil;

namespace {

const QString kRuntimePattern = QStringLiteral("mqtt-broker-*");

// The broker runtime directories in the data root whose listener is port
// (other tests may run brokers at the same time).
QStringList RuntimeDirectoriesFor(quint16 port)
{
    const QDir temp(DataPaths::Root());
    QStringList directories;
    for (const QString& name : temp.entryList({kRuntimePattern}, QDir::Dirs)) {
        QFile configuration(temp.filePath(name + QStringLiteral("/mosquitto.conf")));
        if (configuration.open(QIODevice::ReadOnly)
            && configuration.readLine().startsWith(QStringLiteral("listener %1 ").arg(port).toUtf8()))
            directories << temp.filePath(name);
    }
    return directories;
}

// Process ids whose command line names path.
QList<int> ProcessesUsing(const QString& path)
{
    QList<int> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (numeric && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(path.toUtf8()))
            pids << pid;
    }
    return pids;
}

// The runtime directory of the broker now running on port: a process killed
// outright leaves its broker's directory behind, and a later test may get
// the same port.
QString RuntimeDirectoryFor(quint16 port)
{
    for (const QString& directory : RuntimeDirectoriesFor(port)) {
        if (!ProcessesUsing(directory).isEmpty())
            return directory;
    }
    return {};
}

bool Accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

class BrokerUnderTest {
public:
    explicit BrokerUnderTest(const QVariantMap& settings)
    {
        ProtocolData data;
        data.name = QStringLiteral("broker");
        data.customData = settings;
        ProtocolTag tag;
        tag.name = QStringLiteral("dropped");
        data.AddNewTag(tag);
        protocol = ProtocolIf::CreateProtocol(ProtocolType::MqttBroker, data, nullptr);
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, &context,
                         [this](const QString&, const QString& status, bool) { statuses << status; });
    }

    bool WaitForStatus(const QString& status, int count = 1)
    {
        return WaitUntil([&] { return statuses.count(status) >= count; }, 10000);
    }

    // The statuses are noted on the test's thread, wherever the protocol runs.
    QObject context;
    ProtocolIf::Pointer protocol;
    QStringList statuses;
};

class MqttBrokerTest : public ::testing::Test {
protected:
    // The brokers' folders lie where a service keeps its state; here one shared by this run's tests.
    void SetUp() override
    {
        LogCapture::Clear();
        DataPaths::SetRoot(QDir::tempPath() + QStringLiteral("/korvane-mqtt-broker-test"));
    }
};

TEST_F(MqttBrokerTest, RunsAListeningBrokerAndRemovesEverythingOnDisconnect)
{
    const quint16 port = MosquittoTestBroker::FreePort();
    BrokerUnderTest broker({{"Ip", " 127.0.0.1 "}, {"Port", port}});
    EXPECT_TRUE(broker.protocol->GetProperties().result().tags.isEmpty());
    broker.protocol->Connect();
    ASSERT_TRUE(broker.WaitForStatus("Connected"));

    const QString directory = RuntimeDirectoryFor(port);
    ASSERT_FALSE(directory.isEmpty());
    QFile configuration(directory + QStringLiteral("/mosquitto.conf"));
    ASSERT_TRUE(configuration.open(QIODevice::ReadOnly));
    EXPECT_EQ(configuration.readAll(), QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                                      "connection_messages false\nlog_dest stdout\n")
                                           .arg(port)
                                           .toUtf8());
    MqttTestSubscriber subscriber(port, {"plant/#"});
    EXPECT_TRUE(subscriber.WaitReady());
    EXPECT_FALSE(broker.protocol->Publish("dropped", "1", "x::y").result());

    broker.protocol->Disconnect();
    ASSERT_TRUE(broker.WaitForStatus("Disconnected"));
    // The child ends off the protocol's thread; its directory goes after it.
    EXPECT_TRUE(WaitUntil([&] { return !QDir(directory).exists(); }));
    EXPECT_TRUE(ProcessesUsing(directory).isEmpty());
    EXPECT_FALSE(Accepts(port));
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

TEST_F(MqttBrokerTest, ChildIsGoneOnceTheProtocolIsRemoved)
{
    const quint16 port = MosquittoTestBroker::FreePort();
    auto broker = std::make_unique<BrokerUnderTest>(QVariantMap{{"Port", QString::number(port)}});
    broker->protocol->Connect();
    ASSERT_TRUE(broker->WaitForStatus("Connected"));
    const QString directory = RuntimeDirectoryFor(port);
    ASSERT_FALSE(ProcessesUsing(directory).isEmpty());

    broker.reset();
    EXPECT_TRUE(WaitUntil([&] { return !QDir(directory).exists(); }));
    EXPECT_TRUE(ProcessesUsing(directory).isEmpty());
    EXPECT_FALSE(Accepts(port));
}

TEST_F(MqttBrokerTest, PortAlreadyTakenEndsInError)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    BrokerUnderTest broker({{"Ip", "127.0.0.1"}, {"Port", squatter.serverPort()}});
    broker.protocol->Connect();
    ASSERT_TRUE(broker.WaitForStatus("Error"));
    ASSERT_TRUE(WaitUntil([] { return LogCapture::CountErrorsContaining("Mosquitto broker stopped unexpectedly") == 1; }));
    const QString line = LogCapture::Errors().first();
    EXPECT_TRUE(line.contains(QStringLiteral("exitCode="))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("Address already in use"))) << line.toStdString();
    EXPECT_EQ(broker.protocol->GetProperties().result().connected, ProtocolStatus::Failed);
}

// Another broker already serves the port: the probe reaches it, but ours is
// not the one listening, and it ends at once each time it starts. The next
// start waits at least 2 s and the waits grow from there (near 3.2, 6.4 and
// 12.8 s), so a port that stays taken costs at most five starts in the first
// minute; once the port is free, the next start brings the broker up.
TEST_F(MqttBrokerTest, PortServedByAnotherBrokerIsRetriedNoSoonerThanTwoSecondsLater)
{
    MosquittoTestBroker other;
    ASSERT_TRUE(other.Start());
    // A run killed elsewhere on the machine may have left a directory for the same port.
    const QStringList leftBefore = RuntimeDirectoriesFor(other.Port());
    auto broker = std::make_unique<BrokerUnderTest>(QVariantMap{{"Ip", "127.0.0.1"}, {"Port", other.Port()}});
    QElapsedTimer clock;
    clock.start();
    broker->protocol->Connect();
    ASSERT_TRUE(broker->WaitForStatus("Error"));
    EXPECT_LT(clock.elapsed(), 2000);
    const QString line = LogCapture::Errors().first();
    EXPECT_TRUE(line.contains("Address already in use")) << line.toStdString();
    EXPECT_LE(line.count('\n'), 5) << line.toStdString();

    // When each start ended.
    QList<qint64> ends;
    WaitUntil(
        [&] {
            while (ends.size() < LogCapture::CountErrorsContaining("Mosquitto broker stopped unexpectedly"))
                ends << clock.elapsed();
            return false;
        },
        7000 - static_cast<int>(clock.elapsed()));
    ASSERT_EQ(ends.size(), 2);
    EXPECT_GE(ends[1] - ends[0], 2000);
    EXPECT_FALSE(broker->statuses.contains("Connected"));
    EXPECT_EQ(broker->statuses.last(), "Error");

    other.Stop();
    ASSERT_TRUE(WaitUntil([&] { return broker->statuses.contains("Connected"); }, 10000));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Mosquitto broker stopped unexpectedly"), 2);
    broker.reset();
    EXPECT_TRUE(WaitUntil([&] { return RuntimeDirectoriesFor(other.Port()) == leftBefore; }));
}

TEST_F(MqttBrokerTest, InvalidSettingsAreRefusedBeforeStarting)
{
    const struct {
        QVariantMap settings;
        QString error;
    } cases[] = {
        {{{"Ip", "localhost"}}, "Invalid MQTT broker bind address (localhost)"},
        {{{"Ip", ""}}, "Invalid MQTT broker bind address"},
        {{{"Port", 0}}, "Invalid MQTT broker port (0)"},
        {{{"Port", 65536}}, "Invalid MQTT broker port (65536)"},
        {{{"Port", "abc"}}, "Invalid MQTT broker port (abc)"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.error.toStdString());
        LogCapture::Clear();
        BrokerUnderTest broker(entry.settings);
        broker.protocol->Connect();
        ASSERT_TRUE(broker.WaitForStatus("Error"));
        EXPECT_EQ(LogCapture::CountErrorsContaining(entry.error), 1) << LogCapture::Errors().join('\n').toStdString();
        EXPECT_EQ(broker.protocol->GetProperties().result().connected, ProtocolStatus::Failed);
    }
}

TEST_F(MqttBrokerTest, BrokerThatDiesIsReportedAndRestarted)
{
    const quint16 port = MosquittoTestBroker::FreePort();
    BrokerUnderTest broker({{"Port", port}});
    broker.protocol->Connect();
    ASSERT_TRUE(broker.WaitForStatus("Connected"));
    const QList<int> pids = ProcessesUsing(RuntimeDirectoryFor(port));
    ASSERT_EQ(pids.size(), 1);

    ::kill(pids.first(), SIGKILL);
    ASSERT_TRUE(broker.WaitForStatus("Error"));
    ASSERT_TRUE(broker.WaitForStatus("Disconnected"));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Mosquitto broker stopped unexpectedly"), 1);
    // The base's reconnection starts a new broker.
    ASSERT_TRUE(broker.WaitForStatus("Connected", 2));
    EXPECT_TRUE(Accepts(port));
}

TEST_F(MqttBrokerTest, Ipv6LoopbackIsProbedOnItsOwnAddress)
{
    QTcpServer check;
    if (!check.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    check.close();
    const quint16 port = MosquittoTestBroker::FreePort();
    BrokerUnderTest broker({{"Ip", "::1"}, {"Port", port}});
    broker.protocol->Connect();
    ASSERT_TRUE(broker.WaitForStatus("Connected"));
    EXPECT_FALSE(Accepts(port));  // nothing on 127.0.0.1
}

// A broker's child that hangs (SIGSTOP) when its protocol stops, by a
// disconnect and by a removal: the stop waits for it no moment on the thread
// the broker shares with an MQTT client, whose values keep flowing. The
// child, killed once SIGTERM has gone unheeded, is reaped and its directory
// removed; a start asked meanwhile waits for the port it held.
TEST_F(MqttBrokerTest, AChildThatHangsAtTheStopHoldsUpNoOtherProtocolAndIsReaped)
{
    MosquittoTestBroker plant;
    ASSERT_TRUE(plant.Start());
    MqttTestSubscriber subscriber(plant.Port(), {"plant/#"});
    ASSERT_TRUE(subscriber.WaitReady());
    QThread shared;
    shared.start();
    QObject onShared;
    onShared.moveToThread(&shared);
    ProtocolData clientData;
    clientData.name = QStringLiteral("Client");
    clientData.type = ProtocolType::Mqtt;
    clientData.customData = {{"Ip", "127.0.0.1"}, {"Port", plant.Port()}};
    clientData.AddNewTag(TestSupport::MakeTag("m", {{"Variable", "plant/m"}}));
    ProtocolIf::Pointer client = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, clientData, nullptr);
    QObject clientContext;
    QStringList clientStatuses;
    QObject::connect(client.get(), &ProtocolIf::ProtocolStatusChanged, &clientContext,
                     [&](const QString&, const QString& status, bool) { clientStatuses << status; });
    client->MoveToThreadSlot(&shared);
    client->Connect();
    ASSERT_TRUE(WaitUntil([&] { return clientStatuses.contains("Connected"); }));
    int value = 0;
    const auto valuesFlow = [&] {
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer delivery;
            delivery.start();
            client->Publish("m", QString::number(++value), {});
            MqttTestSubscriber::Message message;
            ASSERT_TRUE(subscriber.Next("plant/m", &message, 5000));
            EXPECT_EQ(message.payload, QByteArray::number(value));
            EXPECT_LT(delivery.elapsed(), 1000) << value;
        }
    };
    valuesFlow();

    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removal" : "disconnect");
        const quint16 port = MosquittoTestBroker::FreePort();
        auto broker = std::make_unique<BrokerUnderTest>(QVariantMap{{"Port", port}});
        broker->protocol->MoveToThreadSlot(&shared);
        broker->protocol->Connect();
        ASSERT_TRUE(broker->WaitForStatus("Connected"));
        const QString directory = RuntimeDirectoryFor(port);
        const QList<int> pids = ProcessesUsing(directory);
        ASSERT_EQ(pids.size(), 1);
        ::kill(pids.first(), SIGSTOP);

        QElapsedTimer stop;
        stop.start();
        if (removal) {
            QMetaObject::invokeMethod(&onShared, [&] { broker->protocol.reset(); }, Qt::BlockingQueuedConnection);
        } else {
            const QFuture<void> disconnected = broker->protocol->Disconnect();
            ASSERT_TRUE(WaitUntil([&] { return disconnected.isFinished(); }, 30000));
        }
        EXPECT_LT(stop.elapsed(), 1000);
        valuesFlow();
        if (!removal) {
            EXPECT_TRUE(broker->WaitForStatus("Disconnected"));
            broker->protocol->Connect();
        }

        // Reaped: no zombie either.
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pids.first())); }, 10000));
        EXPECT_TRUE(WaitUntil([&] { return !QDir(directory).exists(); }));
        if (!removal) {
            ASSERT_TRUE(broker->WaitForStatus("Connected", 2));
            EXPECT_TRUE(Accepts(port));
            QMetaObject::invokeMethod(&onShared, [&] { broker->protocol.reset(); }, Qt::BlockingQueuedConnection);
        }
        EXPECT_TRUE(WaitUntil([&] { return !Accepts(port); }));
        EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
    }
    QMetaObject::invokeMethod(&onShared, [&] { client.reset(); }, Qt::BlockingQueuedConnection);
    shared.quit();
    shared.wait();
}

}  // namespace
