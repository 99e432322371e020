// A broker given by a host name that the name server never answers for: the
// look-up holds up no other protocol on the client's thread, and a
// disconnect returns at once. The test runs in a network and mount namespace
// of its own, entered before main while the process still has one thread,
// whose resolver asks a UDP socket of the test that never answers.
#include "mosquitto_test_broker.h"
#include "protocol_if.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The test's silent socket, asked once and for longer than the test lasts.
constexpr char kResolverConfiguration[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";

bool EnterPrivateResolver()
{
    char path[] = "/tmp/kv_resolver_XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0)
        return false;
    const auto size = static_cast<ssize_t>(sizeof kResolverConfiguration - 1);
    const bool written = ::write(file, kResolverConfiguration, size) == size;
    ::close(file);
    const bool ready = written && ::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
                       std::system("ip link set lo up") == 0;
    ::unlink(path);
    return ready;
}

const bool g_privateResolver = EnterPrivateResolver();

// "At once", with room for a slow machine: a connect that waited for the
// name server would take its whole time-out, thirty seconds.
constexpr qint64 kAtOnceMs = 1000;

// An MQTT client of broker_host on port, living on thread, with its statuses.
struct Client {
    Client(const QString& name, const QString& broker_host, quint16 port, QThread& thread)
    {
        ProtocolData data;
        data.name = name;
        data.type = ProtocolType::Mqtt;
        data.customData = {{"Ip", broker_host}, {"Port", port}};
        data.AddNewTag(TestSupport::MakeTag("m", {{"Variable", "plant/" + name}}));
        protocol = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, data, nullptr);
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, &context,
                         [this](const QString&, const QString& status, bool) { statuses << status; });
        protocol->MoveToThreadSlot(&thread);
    }

    QObject context;
    ProtocolIf::Pointer protocol;
    QStringList statuses;
};

TEST(MqttBrokerName, ANameTheNameServerNeverAnswersHoldsUpNoOtherProtocolAndADisconnectReturnsAtOnce)
{
    if (!g_privateResolver)
        GTEST_SKIP() << "needs a network and mount namespace of its own";
    QUdpSocket nameServer;
    ASSERT_TRUE(nameServer.bind(QHostAddress::LocalHost, 53));
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.Start());
    MqttTestSubscriber subscriber(broker.Port(), {"plant/#"});
    ASSERT_TRUE(subscriber.WaitReady());
    QThread shared;
    shared.start();
    {
        Client direct("Direct", "127.0.0.1", broker.Port(), shared);
        Client named("Named", "broker.korvane.test", broker.Port(), shared);
        direct.protocol->Connect();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return direct.statuses.contains("Connected"); }, 10000));

        QElapsedTimer clock;
        clock.start();
        const QFuture<void> connecting = named.protocol->Connect();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return connecting.isFinished(); }, 60000));
        EXPECT_LT(clock.elapsed(), kAtOnceMs);
        // The look-up has reached the name server, which keeps silent.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return nameServer.hasPendingDatagrams(); }, 10000));
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return named.statuses == QStringList{"Connecting"}; }))
            << named.statuses.join(',').toStdString();

        for (int value = 1; value <= 5; ++value) {
            QElapsedTimer delivery;
            delivery.start();
            direct.protocol->Publish("m", QString::number(value), {});
            MqttTestSubscriber::Message message;
            ASSERT_TRUE(subscriber.Next("plant/Direct", &message, 5000));
            EXPECT_EQ(message.payload, QByteArray::number(value));
            EXPECT_LT(delivery.elapsed(), 1000) << value;
        }

        clock.restart();
        const QFuture<void> disconnected = named.protocol->Disconnect();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 60000));
        EXPECT_LT(clock.elapsed(), kAtOnceMs);
        EXPECT_FALSE(named.statuses.contains("Connected")) << named.statuses.join(',').toStdString();
        EXPECT_TRUE(direct.statuses.endsWith("Connected")) << direct.statuses.join(',').toStdString();
    }
    shared.quit();
    shared.wait();
}

}  // namespace
