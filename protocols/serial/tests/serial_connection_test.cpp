// The serial line driver against a device played through a socat pty pair.
#include "driver_test_support.h"
#include "log_capture.h"
#include "serial_connection.h"

#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SerialConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::Clear();
        ASSERT_TRUE(dir.isValid());
        devicePath = dir.filePath("gateway");
        peerPath = dir.filePath("device");
    }

    void StartPair()
    {
        ASSERT_TRUE(StartPtyPair(socat, devicePath, peerPath));
    }

    void OpenPeer()
    {
        peer.setPortName(peerPath);
        ASSERT_TRUE(peer.open(QIODevice::ReadWrite)) << peer.errorString().toStdString();
    }

    void SendFromDevice(const QByteArray& bytes)
    {
        peer.write(bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(2000));
    }

    // What the gateway wrote to the device within wait_ms.
    QByteArray ReadAtDevice(int wait_ms)
    {
        QByteArray received;
        TestSupport::WaitUntil(
            [&] {
                received += peer.readAll();
                return false;
            },
            wait_ms);
        return received;
    }

    ProtocolData Data(const QMap<QString, QString>& variables)
    {
        return JsonLineData(
            "line", {{"Port", devicePath}, {"BaudRate", 9600}, {"DataBits", 8}, {"Parity", 0}, {"StopBits", 1}},
            variables);
    }

    QTemporaryDir dir;
    QString devicePath;
    QString peerPath;
    PeerProcess socat;
    QSerialPort peer;
};

TEST_F(SerialConnectionTest, ReceivedLinesSetTagsInOrder)
{
    StartPair();
    OpenPeer();
    SerialConnection driver(Data({{"a", "t"}, {"b", "t"}, {"n", "num"}, {"f", "flag"}, {"s", "pressure"}}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    ASSERT_EQ(probe.statuses, QStringList{"Connected"});

    // Two objects in one write; a third cut off after its member name.
    SendFromDevice("{\"t\":\"1\"}\r\n{\"t\":\"2\"}\r\n{\"pressure\"");
    ASSERT_TRUE(probe.WaitForValues(4));
    EXPECT_EQ(probe.values, (QStringList{"a=1", "b=1", "a=2", "b=2"}));
    SendFromDevice(":\"7 bar\"}\r");
    ASSERT_TRUE(probe.WaitForValues(5));
    EXPECT_EQ(probe.values.last(), "s=7 bar");

    // Numbers and booleans arrive as their JSON text; white space around an
    // object, blank lines and unknown members are harmless.
    SendFromDevice("  {\"num\":12.5,\"flag\":true,\"other\":\"x\"}  \r\r   \r");
    ASSERT_TRUE(probe.WaitForValues(7));
    EXPECT_EQ(TagValue(driver, "n"), "12.5");
    EXPECT_EQ(TagValue(driver, "f"), "true");
    EXPECT_EQ(LogCapture::Errors(), QStringList());

    // A line ended by a line feed alone is never taken.
    SendFromDevice("{\"t\":\"3\"}\n");
    TestSupport::Spin(200);
    EXPECT_EQ(TagValue(driver, "a"), "2");
}

TEST_F(SerialConnectionTest, InvalidAndOverlongLinesAreDroppedWithAnError)
{
    StartPair();
    OpenPeer();
    SerialConnection driver(Data({{"a", "t"}}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();

    SendFromDevice("[1,2]\r{broken\r");
    ASSERT_TRUE(TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("Invalid JSON received") == 2; }));
    EXPECT_EQ(LogCapture::CountWarningsContaining("Invalid JSON received:"), 2);

    // A device that never ends its line cannot grow the buffer past 1 MiB.
    SendFromDevice(QByteArray(Protocols::LineFramer::kMaxLineBytes + 1, 'x'));
    ASSERT_TRUE(
        TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("Received line too long") == 1; }));
    SendFromDevice("rest of it\r{\"t\":\"after\"}\r");
    ASSERT_TRUE(probe.WaitForValues(1));
    EXPECT_EQ(probe.values, QStringList{"a=after"});
    EXPECT_EQ(LogCapture::CountErrorsContaining("Invalid JSON received"), 2);
}

TEST_F(SerialConnectionTest, WritesCompactObjectsWithoutTerminator)
{
    StartPair();
    OpenPeer();
    SerialConnection driver(Data({{"lamp", "lamp"}, {"plain", ""}}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();

    EXPECT_TRUE(driver.Publish("lamp", "on", "src::x").result());
    EXPECT_EQ(ReadAtDevice(300), QByteArray(R"({"lamp":"on"})"));
    // Writing does not change the tag; a value the device reported is not
    // written back.
    EXPECT_EQ(TagValue(driver, "lamp"), "");
    SendFromDevice("{\"lamp\":\"off\"}\r");
    ASSERT_TRUE(probe.WaitForValues(1));
    EXPECT_TRUE(driver.Publish("lamp", "off", "src::x").result());
    EXPECT_TRUE(driver.Publish("plain", "7", "src::x").result());
    EXPECT_EQ(ReadAtDevice(300), QByteArray(R"({"":"7"})"));
}

TEST_F(SerialConnectionTest, MissingSettingsReachThePortAsZero)
{
    StartPair();
    ProtocolData data = Data({});
    data.customData = {{"Port", devicePath}};
    SerialConnection driver(data, nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    // No default is invented: a baud rate of 0 is refused by the port.
    EXPECT_EQ(probe.statuses, QStringList{"Disconnected"});
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to open serial port (Invalid baud rate value)"), 1);
    EXPECT_EQ(driver.GetProperties().result().customData.keys(),
              (QStringList{"BufferWhileDisconnected", "BufferWhileDisconnectedSize", "Port", "Timeout"}));
    driver.Disconnect();
}

TEST_F(SerialConnectionTest, FailedOpenAndLostPortReportAndReconnect)
{
    SerialConnection driver(Data({{"a", "t"}}), nullptr);
    DriverProbe probe(driver);
    driver.Connect();
    EXPECT_EQ(probe.statuses, QStringList{"Disconnected"});
    EXPECT_EQ(probe.userRequested, QList<bool>{false});
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to open serial port"), 1);
    EXPECT_FALSE(driver.IsOpen());

    // The port appears: the reconnect schedule opens it by itself.
    StartPair();
    ASSERT_TRUE(probe.WaitForStatus("Connected"));

    // The device goes away: the port error ends the connection, and the
    // driver reopens the port once it is back.
    const int disconnects = probe.statuses.count("Disconnected");
    socat.Stop();
    ASSERT_TRUE(probe.WaitForStatus("Disconnected", disconnects + 1));
    EXPECT_GE(LogCapture::CountErrorsContaining("Serial port error"), 1);
    EXPECT_FALSE(driver.IsOpen());
    StartPair();
    ASSERT_TRUE(probe.WaitForStatus("Connected", 2, 10000));
    OpenPeer();
    SendFromDevice("{\"t\":\"back\"}\r");
    ASSERT_TRUE(probe.WaitForValues(1));

    // A user's disconnect closes the port and stays closed.
    driver.Disconnect();
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(probe.userRequested.last(), true);
    TestSupport::Spin(400);
    EXPECT_EQ(probe.statuses.last(), "Disconnected");
}

}  // namespace
