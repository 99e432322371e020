// End to end through kv_harness: a value written into a pymodbus device is
// polled by a Modbus TCP client, travels along a link to a Modbus TCP server
// tag, and mbpoll reads it back from the server.
#include "harness_process.h"
#include "modbus_test_support.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace ModbusTest;

namespace {

QByteArray LinkedConfiguration(int devicePort, int serverPort)
{
    const QString text = QStringLiteral(R"({
      "Field": {"Type": "Modbus TCP Client",
                "CustomData": {"Ip": "127.0.0.1", "Port": "%1", "PollingTime": 100, "Timeout": 1000},
                "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 7, "Id": 1},
                          "Links": [{"DestinationProtocol": "Panel", "DestinationTag": "mirror"}]}]},
      "Panel": {"Type": "Modbus TCP Server", "Id": "1",
                "CustomData": {"Ip": "127.0.0.1", "Port": "%2", "Holdings": 20},
                "Tags": [{"Name": "mirror", "CustomData": {"RegisterType": 4, "Address": 12}}]}})")
                             .arg(devicePort)
                             .arg(serverPort);
    return text.toUtf8();
}

TEST(ModbusLinkTest, ADeviceValueReachesAMasterThroughTheGatewaysServer)
{
    PeerServer device;
    ASSERT_TRUE(device.StartTcp());
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int serverPort = probe.serverPort();
    probe.close();

    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(LinkedConfiguration(device.Port(), serverPort)));
    ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", "Field"}, {"status", "Connected"}}));
    ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", "Panel"}, {"status", "Connected"}}));

    ASSERT_TRUE(device.Set(1, "hr", 7, 4242));
    EXPECT_TRUE(harness.WaitForEvent({{"event", "value"}, {"protocol", "Field"}, {"tag", "level"}, {"value", "4242"}}));
    EXPECT_TRUE(harness.WaitForEvent({{"event", "value"}, {"protocol", "Panel"}, {"tag", "mirror"}, {"value", "4242"}}));
    std::optional<int> served;
    EXPECT_TRUE(WaitUntil(
        [&] {
            served = MbpollValue(RunMbpoll({"-m", "tcp", "-p", QString::number(serverPort), "-a", "1", "-0", "-t", "4",
                                            "-r", "12", "127.0.0.1"}),
                                 12);
            return served == 4242;
        },
        10000))
        << "mbpoll read " << served.value_or(-1);
}

}  // namespace
