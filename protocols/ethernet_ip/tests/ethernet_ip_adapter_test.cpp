// The adapter driver on loopback: st-ethernet-ip reads and writes it at the
// configured instances, its ListIdentity reply announces the configured
// port, a request split across TCP segments is served when whole, a taken
// port fails the start, and a scanner that goes quiet is reported.
#include "ethernet_ip_protocol_base.h"
#include "ethernet_ip_test_support.h"

#include "vorn/scanner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <thread>

using namespace EthernetIpTest;

namespace {

const QByteArray kListIdentity = QByteArray::fromHex("6300 0000 00000000 00000000 0102030405060708 00000000");

QMap<QString, QVariant> Settings(Ports ports, const QString& ip = "127.0.0.1")
{
    return {{"Ip", ip},          {"Port", ports.tcp},        {"ImplicitPort", ports.udp},
            {"InputSize", 8},    {"OutputSize", 4},          {"InputAssembly", 101},
            {"OutputAssembly", 102}, {"ConfigAssembly", 103}};
}

const QList<ProtocolTag> kTags{AssemblyTag("level", "Input", 0, "UINT"), AssemblyTag("command", "Output", 2, "INT")};

class EthernetIpAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Clear(); }

    std::unique_ptr<Driver> Start(const QMap<QString, QVariant>& settings, const QString& name = "Cell Adapter")
    {
        auto driver = std::make_unique<Driver>(ProtocolType::EthernetIpAdapter, MakeProtocol(name, settings, kTags));
        (*driver)->Connect();
        EXPECT_TRUE(driver->WaitForStatus("Connected"));
        return driver;
    }

    // What adapter_check.js saw, or an empty object (after a failed expectation).
    QJsonObject CheckWithStEthernetIp(quint16 port, int input, int output, const char* outputHex)
    {
        const std::string missing = MissingNpmPeers();
        if (!missing.empty()) {
            ADD_FAILURE() << missing;
            return {};
        }
        QString output_text;
        const int status = RunNode("adapter_check.js",
                                   {QString::number(port), QString::number(input), QString::number(output), outputHex},
                                   &output_text);
        EXPECT_EQ(status, 0) << output_text.toStdString();
        return QJsonDocument::fromJson(output_text.toUtf8()).object();
    }
};

TEST_F(EthernetIpAdapterTest, StEthernetIpReachesTheConfiguredInstances)
{
    const Ports ports = FreePorts();
    auto adapter = Start(Settings(ports));
    ASSERT_TRUE(adapter->Publish("level", "4660"));
    EXPECT_FALSE(adapter->Publish("command", "1")) << "an output tag refuses publishing";
    const QJsonObject seen = CheckWithStEthernetIp(ports.tcp, 101, 102, "0000feff");
    EXPECT_EQ(seen.value("vendor").toInt(), 64218);
    EXPECT_EQ(seen.value("name").toString(), "Cell Adapter") << "an empty ProductName gives the protocol's name";
    // The loopback interface's address is all zeros, which the stack replaces with its own default.
    EXPECT_EQ(seen.value("mac").toString(), "02564f524e01");
    EXPECT_EQ(seen.value("inputStatus").toInt(), 0);
    EXPECT_EQ(seen.value("input").toString(), "3412000000000000");
    EXPECT_EQ(seen.value("fixedStatus").toInt(), 0x14) << "instance 100 is not configured";
    EXPECT_EQ(seen.value("writeStatus").toInt(), 0);
    EXPECT_TRUE(adapter->WaitForValue("command", "-2"));
}

TEST_F(EthernetIpAdapterTest, AnAddressNoInterfaceHoldsGetsAMacFromTheSerial)
{
    const Ports ports = FreePorts();
    QMap<QString, QVariant> settings = Settings(ports, "0.0.0.0");
    settings.insert("SerialNumber", 1234);
    settings.insert("ProductName", "  Line 4  ");
    auto adapter = Start(settings);
    const QJsonObject seen = CheckWithStEthernetIp(ports.tcp, 101, 102, "00000100");
    EXPECT_EQ(seen.value("mac").toString(), "0200000000d2");
    EXPECT_EQ(seen.value("name").toString(), "Line 4");
    EXPECT_TRUE(adapter->WaitForValue("command", "1"));
}

TEST_F(EthernetIpAdapterTest, ListIdentityAnnouncesTheConfiguredPort)
{
    const Ports ports = FreePorts();
    auto adapter = Start(Settings(ports));
    const QByteArray port = QByteArray(1, char(ports.tcp >> 8)) + char(ports.tcp & 0xFF);

    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
    udp.writeDatagram(kListIdentity, QHostAddress::LocalHost, ports.tcp);
    ASSERT_TRUE(WaitUntil([&] { return udp.hasPendingDatagrams(); }));
    const QByteArray datagram = udp.receiveDatagram().data();
    ASSERT_GE(datagram.size(), 36);
    EXPECT_EQ(datagram.mid(34, 2).toHex(), port.toHex());

    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, ports.tcp);
    ASSERT_TRUE(WaitUntil([&] { return tcp.state() == QAbstractSocket::ConnectedState; }));
    tcp.write(kListIdentity);
    ASSERT_TRUE(WaitUntil([&] { return tcp.bytesAvailable() >= datagram.size(); }));
    const QByteArray reply = tcp.readAll();
    EXPECT_EQ(reply.mid(34, 2).toHex(), port.toHex());
    // Nothing else of the reply differs between the two.
    EXPECT_EQ(reply, datagram);
}

TEST_F(EthernetIpAdapterTest, ARequestSplitAcrossSegmentsIsServedWhenWhole)
{
    const Ports ports = FreePorts();
    auto adapter = Start(Settings(ports));
    ASSERT_TRUE(adapter->Publish("level", "258"));
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, ports.tcp);
    ASSERT_TRUE(WaitUntil([&] { return tcp.state() == QAbstractSocket::ConnectedState; }));
    tcp.write(QByteArray::fromHex("6500 0400 00000000 00000000 0000000000000000 00000000 0100 0000"));
    ASSERT_TRUE(WaitUntil([&] { return tcp.bytesAvailable() >= 28; }));
    const QByteArray session = tcp.readAll().mid(4, 4);

    // Get_Attribute_Single of attribute 3 of the configured input instance 101.
    QByteArray request = QByteArray::fromHex("6f00 1800") + session +
                         QByteArray::fromHex("00000000 0000000000000000 00000000 00000000 0000 0200 0000 0000 "
                                             "b200 0800 0e03 2004 2465 3003");
    tcp.write(request + request.left(30));
    ASSERT_TRUE(WaitUntil([&] { return tcp.bytesAvailable() >= 44; }));
    Spin(100);
    const QByteArray first = tcp.readAll();
    ASSERT_EQ(first.size(), 24 + 16 + 4 + 8) << "one reply, not two";
    EXPECT_EQ(first.mid(40).toHex(), "8e0000000201000000000000");
    tcp.write(request.mid(30));
    ASSERT_TRUE(WaitUntil([&] { return tcp.bytesAvailable() >= first.size(); }));
    EXPECT_EQ(tcp.readAll(), first);
}

TEST_F(EthernetIpAdapterTest, ATakenPortFailsTheStartAndIsRetried)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    Ports ports = FreePorts();
    ports.tcp = squatter.serverPort();
    Driver adapter(ProtocolType::EthernetIpAdapter, MakeProtocol("taken", Settings(ports), kTags));
    adapter->Connect();
    ASSERT_TRUE(WaitUntil([&] { return adapter.CountStatus("Disconnected") >= 3; }, 5000));
    EXPECT_FALSE(adapter.statuses.contains("Connected"));
    EXPECT_GE(CountLoggedErrors(QStringLiteral("Failed to start EtherNet/IP adapter on TCP %1/UDP %2")
                                    .arg(ports.tcp)
                                    .arg(ports.udp)),
              3);
    squatter.close();
    EXPECT_TRUE(adapter.WaitForStatus("Connected", 8000)) << "the back-off goes on until the port is free";
}

TEST_F(EthernetIpAdapterTest, AScannerThatGoesQuietIsReported)
{
    const Ports ports = FreePorts();
    auto adapter = Start(Settings(ports), "quiet");
    // A bare vorn scanner on its own thread opens I/O at RPI 10 ms, exchanges
    // for a while and then stops polling without closing.
    std::atomic<bool> opened = false;
    std::atomic<bool> stop = false;
    vorn_scanner* scanner = nullptr;
    std::thread originator([&] {
        const EthernetIpPlatform::ScopedPorts scope(EthernetIpPlatform::PortRole::Scanner, ports.tcp, ports.udp, {});
        if (vorn_scanner_create(&scanner) != VORN_OK)
            return;
        vorn_implicit_params params{};
        params.target = EthernetIpProtocolBase::ToVornAddress(0x7F000001);
        params.ot_point = 102;
        params.to_point = 101;
        params.ot_size = 4;
        params.to_size = 8;
        params.rpi_ms = 10;
        int connection = -1;
        if (vorn_scanner_implicit_open(scanner, &params, &connection) != VORN_OK)
            return;
        opened = true;
        while (!stop) {
            vorn_scanner_poll(scanner);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return opened.load(); }, 5000));
    Spin(200);
    stop = true;
    originator.join();
    EXPECT_TRUE(WaitForLoggedError("quiet: EtherNet/IP implicit I/O connection timed out", 5000));
    EXPECT_TRUE(LogFiles::WaitForLine({"[protocol name quiet]", "EtherNet/IP implicit I/O connection timed out",
                                    "code=-3"}));
    EXPECT_EQ(adapter->statuses, QStringList{"Connected"}) << "the adapter stays up";
    vorn_scanner_destroy(scanner);
}

}  // namespace
