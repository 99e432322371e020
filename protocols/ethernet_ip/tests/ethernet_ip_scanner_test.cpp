// The scanner driver against vorn adapters on loopback and against a target
// that answers slowly: the probe and its failure, one explicit read in
// flight, read-patch-write of an output tag, results of a released session,
// and implicit I/O with its warning, output image and silence limit.
#include "ethernet_ip_scanner.h"
#include "ethernet_ip_test_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace EthernetIpTest;

namespace {

// An explicit target that answers RegisterSession at once and every
// SendRRData after a delay with a Get_Attribute_Single reply carrying `data`;
// it counts requests and the most it held unanswered at once.
class SlowTarget : public QObject {
public:
    SlowTarget(int delayMs, QByteArray data) : delayMs(delayMs), data(std::move(data))
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        });
    }
    quint16 Port() const { return server.serverPort(); }

    int requests = 0;
    int outstanding = 0;
    int mostOutstanding = 0;

private:
    void Serve(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        while (buffer.size() >= 24) {
            const int length = 24 + qFromLittleEndian<quint16>(buffer.constData() + 2);
            if (buffer.size() < length)
                return;
            QByteArray request = buffer.left(length);
            buffer.remove(0, length);
            Answer(socket, request);
        }
    }

    void Answer(QTcpSocket* socket, const QByteArray& request)
    {
        const quint16 command = qFromLittleEndian<quint16>(request.constData());
        QByteArray reply = request.left(24);
        if (command == 0x65) {
            reply[4] = 0x2A;
            socket->write(reply + request.mid(24));
            return;
        }
        ++requests;
        mostOutstanding = std::max(mostOutstanding, ++outstanding);
        const QByteArray cip = QByteArray::fromHex("8e000000") + data;
        QByteArray body = QByteArray::fromHex("00000000 0000 0200 0000 0000 b200");
        body += char(cip.size() & 0xFF);
        body += char(cip.size() >> 8);
        body += cip;
        reply[2] = char(body.size() & 0xFF);
        reply[3] = char(body.size() >> 8);
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(delayMs, this, [this, guarded, message = reply + body] {
            --outstanding;
            if (guarded)
                guarded->write(message);
        });
    }

    int delayMs;
    QByteArray data;
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

QMap<QString, QVariant> Explicit(quint16 port, int pollingMs = 50)
{
    return {{"Ip", "127.0.0.1"}, {"Port", port}, {"PollingTime", pollingMs}, {"Timeout", 1000},
            {"InputSize", 8}, {"OutputSize", 8}};
}

QMap<QString, QVariant> Implicit(Ports ports, int rpiMs = 50)
{
    return {{"Ip", "127.0.0.1"}, {"Port", ports.tcp}, {"ImplicitPort", ports.udp}, {"Mode", "Implicit"},
            {"RpiMs", rpiMs}, {"InputSize", 8}, {"OutputSize", 8}};
}

class EthernetIpScannerTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Clear(); }

    std::unique_ptr<Driver> Connect(const QMap<QString, QVariant>& settings, const QList<ProtocolTag>& tags,
                                    const QString& name = "scanner")
    {
        auto driver = std::make_unique<Driver>(ProtocolType::EthernetIpScanner, MakeProtocol(name, settings, tags));
        (*driver)->Connect();
        EXPECT_TRUE(driver->WaitForStatus("Connected"));
        return driver;
    }
};

TEST_F(EthernetIpScannerTest, ImplicitTimingFollowsTheRpi)
{
    const struct {
        int rpi;
        int interval;
        int limit;
    } cases[] = {{10, 5, 110}, {20, 10, 120}, {50, 10, 200}, {51, 10, 561}, {100, 10, 1100}, {3, 2, 103}};
    for (const auto& entry : cases) {
        EXPECT_EQ(EthernetIpScanner::ImplicitPollIntervalMs(entry.rpi), entry.interval) << entry.rpi;
        EXPECT_EQ(EthernetIpScanner::ImplicitSilenceLimitMs(entry.rpi), entry.limit) << entry.rpi;
    }
}

TEST_F(EthernetIpScannerTest, ExplicitReadsDecodeTheInputAssembly)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    device.SetInput({0x2A, 0, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
    auto scanner = Connect(Explicit(ports.tcp), {AssemblyTag("byte", "Input", 0, "USINT"),
                                                 AssemblyTag("word", "Input", 2, "UINT"),
                                                 AssemblyTag("long", "Input", 4, "DINT")});
    EXPECT_TRUE(scanner->WaitForValue("byte", "42"));
    EXPECT_TRUE(scanner->WaitForValue("word", "4660"));
    EXPECT_TRUE(scanner->WaitForValue("long", "-2"));
    device.SetInput({0x2B, 0, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(scanner->WaitForValue("byte", "43"));
    EXPECT_FALSE(scanner->Publish("byte", "1")) << "an input tag refuses publishing";
}

TEST_F(EthernetIpScannerTest, AnExplicitWriteChangesOnlyItsBitOfTheDevicesAssembly)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    device.SetOutput(std::vector<uint8_t>(8, 0x81));
    auto scanner = Connect(Explicit(ports.tcp), {AssemblyTag("flag", "Output", 5, "BOOL", 3)});
    ASSERT_TRUE(scanner->Publish("flag", "true"));
    ASSERT_TRUE(WaitUntil([&] { return !device.Outputs().empty(); }));
    const std::vector<uint8_t> expected{0x81, 0x81, 0x81, 0x81, 0x81, 0x89, 0x81, 0x81};
    EXPECT_EQ(device.Outputs().back(), expected);
    EXPECT_EQ(device.Outputs().size(), 1u);
}

TEST_F(EthernetIpScannerTest, AnOutputAssemblyOfAnotherSizeIsNotWritten)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 4);
    ASSERT_TRUE(device.Started());
    auto scanner = Connect(Explicit(ports.tcp), {AssemblyTag("word", "Output", 0, "UINT")}, "sized");
    ASSERT_TRUE(scanner->Publish("word", "7"));
    EXPECT_TRUE(WaitForLoggedError("EtherNet/IP output assembly is 4 bytes but 8 are configured"));
    EXPECT_TRUE(LogFiles::WaitForLine({"[protocol name sized]", "EtherNet/IP output assembly is 4 bytes", "code=-5"}));
    EXPECT_TRUE(device.Outputs().empty());
    EXPECT_EQ(scanner->statuses, QStringList{"Connected"});
}

TEST_F(EthernetIpScannerTest, AFailedProbeIsLoggedAndRetriedWithBackOff)
{
    const Ports ports = FreePorts();  // nothing listens there
    Driver scanner(ProtocolType::EthernetIpScanner, MakeProtocol("absent", Explicit(ports.tcp), {}));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> failures;
    QObject::connect(scanner.operator->(), &ProtocolIf::ProtocolStatusChanged, scanner.operator->(),
                     [&](const QString&, const QString& status) {
                         if (status == "Disconnected")
                             failures << clock.elapsed();
                     });
    scanner->Connect();
    ASSERT_TRUE(WaitUntil([&] { return failures.size() >= 4; }, 6000));
    EXPECT_GE(CountLoggedErrors("EtherNet/IP target did not answer the input assembly read"), 4);
    EXPECT_TRUE(LogFiles::WaitForLine({"[protocol name absent]", "did not answer the input assembly read", "code=-4"}));
    // Attempts at about 100, 300, 700 and 1500 ms: each wait longer than the one before.
    EXPECT_GT(failures[3] - failures[2], failures[1] - failures[0]);
    EXPECT_FALSE(scanner.statuses.contains("Connected"));
}

TEST_F(EthernetIpScannerTest, ASlowDeviceHasOneReadInFlight)
{
    SlowTarget target(300, QByteArray(8, '\x05'));
    auto scanner = Connect(Explicit(target.Port(), 10), {AssemblyTag("byte", "Input", 0, "USINT")});
    const int before = target.requests;
    Spin(1500);
    const int reads = target.requests - before;
    EXPECT_GE(reads, 3);
    EXPECT_LE(reads, 6);
    EXPECT_EQ(target.mostOutstanding, 1);
    EXPECT_TRUE(scanner->WaitForValue("byte", "5"));
}

TEST_F(EthernetIpScannerTest, ResultsOfAReleasedSessionAreDropped)
{
    SlowTarget target(300, QByteArray(8, '\x05'));
    auto scanner = Connect(Explicit(target.Port(), 10), {AssemblyTag("byte", "Input", 0, "USINT")});
    ASSERT_TRUE(WaitUntil([&] { return target.outstanding == 1; }, 2000)) << "a read is in flight";
    (*scanner)->Disconnect();
    ASSERT_TRUE(scanner->WaitForStatus("Disconnected"));
    Spin(600);
    EXPECT_TRUE(scanner->values.isEmpty()) << "the read's answer came after the release";
    EXPECT_EQ(target.outstanding, 0);
}

TEST_F(EthernetIpScannerTest, ImplicitIoWithoutOutputTagsWarnsOnceAndSendsZeros)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    device.SetInput({1, 2, 3, 4, 5, 6, 7, 8});
    auto scanner = Connect(Implicit(ports, 20), {AssemblyTag("word", "Input", 2, "UINT")});
    EXPECT_TRUE(scanner->WaitForValue("word", "1027"));
    ASSERT_TRUE(WaitUntil([&] { return device.Outputs().size() >= 5; }));
    for (const auto& output : device.Outputs())
        EXPECT_EQ(output, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(CountLoggedErrors("EtherNet/IP implicit I/O is sending a zero-filled output image every RPI although "
                                "no output tag is configured (Use Explicit mode if this scanner must not write to "
                                "the device)"),
              1);
}

TEST_F(EthernetIpScannerTest, EveryLaterOutputPacketCarriesBothWrittenTags)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    auto scanner = Connect(Implicit(ports, 10), {AssemblyTag("first", "Output", 0, "UINT"),
                                                 AssemblyTag("second", "Output", 4, "INT")});
    EXPECT_EQ(CountLoggedErrors("zero-filled output image"), 0);
    ASSERT_TRUE(scanner->Publish("first", "4660"));
    ASSERT_TRUE(scanner->Publish("second", "-2"));
    const std::vector<uint8_t> both{0x34, 0x12, 0, 0, 0xFE, 0xFF, 0, 0};
    size_t firstWithBoth = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const auto outputs = device.Outputs();
        const auto found = std::find(outputs.begin(), outputs.end(), both);
        firstWithBoth = static_cast<size_t>(found - outputs.begin());
        return found != outputs.end();
    }));
    ASSERT_TRUE(WaitUntil([&] { return device.Outputs().size() >= firstWithBoth + 10; }));
    const auto outputs = device.Outputs();
    for (size_t i = firstWithBoth; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], both) << "packet " << i;
}

TEST_F(EthernetIpScannerTest, ASilentDeviceFailsTheConnectionAfterTheSilenceLimit)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    auto scanner = Connect(Implicit(ports, 50), {AssemblyTag("byte", "Input", 0, "USINT")}, "silenced");
    Spin(200);
    QElapsedTimer silent;
    device.Silence();
    silent.start();
    ASSERT_TRUE(scanner->WaitForStatus("Disconnected", 3000));
    const qint64 elapsed = silent.elapsed();
    EXPECT_GE(elapsed, 140);
    EXPECT_LE(elapsed, 600);
    EXPECT_TRUE(LogFiles::WaitForLine({"[protocol name silenced]",
                                    "EtherNet/IP implicit I/O connection timed out (no data received; check the "
                                    "target's assembly instances and sizes)",
                                    "code=-3"}));
}

TEST_F(EthernetIpScannerTest, ATimeoutIsKeptWhenGivenAndIsAMinuteWhenNot)
{
    for (const auto& [settings, expected] :
         {std::pair{QMap<QString, QVariant>{{"Ip", "127.0.0.1"}}, 60000},
          std::pair{QMap<QString, QVariant>{{"Ip", "127.0.0.1"}, {"Timeout", 1500}}, 1500}}) {
        Driver scanner(ProtocolType::EthernetIpScanner, MakeProtocol("timeouts", settings, {}));
        QFuture<ProtocolData> properties = scanner->GetProperties();
        ASSERT_TRUE(WaitUntil([&] { return properties.isFinished(); }));
        EXPECT_EQ(properties.result().customData.value("Timeout").toInt(), expected);
        EXPECT_EQ(properties.result().customData.value("Mode").toString(), "Explicit");
    }
}

}  // namespace
