// End to end through kv_harness: a TCP server's value travels along links to
// a device on a serial line and to a REST API, whose answer comes back as a
// value; a publish typed into the harness reaches the serial device.
#include "driver_test_support.h"
#include "harness_process.h"
#include "rest_stub.h"

#include <QJsonArray>
#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Configuration(quint16 tcp_port, const QString& serial_port, const QString& api_url)
{
    return QStringLiteral(R"({
      "Plant": {"Type": "Socket TCP/IP", "CustomData": {"Ip": "127.0.0.1", "Port": %1},
                "Tags": [{"Name": "level", "CustomData": {"Variable": "level"},
                          "Links": [{"DestinationProtocol": "Panel", "DestinationTag": "display"},
                                    {"DestinationProtocol": "Api", "DestinationTag": "report"}]}]},
      "Panel": {"Type": "Serial",
                "CustomData": {"Port": "%2", "BaudRate": 9600, "DataBits": 8, "Parity": 0, "StopBits": 1},
                "Tags": [{"Name": "display", "CustomData": {"Variable": "show"}}]},
      "Api": {"Type": "REST API Client", "CustomData": {"Ip": "%3"},
              "Tags": [{"Name": "report", "CustomData": {"Variable": "/levels", "Method": "POST"}}]}})")
        .arg(tcp_port)
        .arg(serial_port, api_url)
        .toUtf8();
}

TEST(DriversThroughHarness, ValuesTravelBetweenSocketSerialAndRest)
{
    QTemporaryDir dir;
    PeerProcess pty;
    PeerProcess server;
    RestStub api;
    ASSERT_TRUE(StartPtyPair(pty, dir.filePath("gateway"), dir.filePath("device")));
    const quint16 port = FreeLoopbackPort();
    ASSERT_TRUE(StartTcpServer(server, port));
    ASSERT_TRUE(api.Start({{"POST /levels", QJsonArray{QJsonObject{{"json", QJsonObject{{"value", "stored"}}}}}}}));
    QSerialPort device(dir.filePath("device"));
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));

    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration(port, dir.filePath("gateway"), api.Url())));
    for (const QString name : {"Plant", "Panel", "Api"})
        ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", name}, {"status", "Connected"}}))
            << name.toStdString();

    server.Write("{\"level\":42}\n");
    ASSERT_TRUE(harness.WaitForEvent({{"event", "value"}, {"protocol", "Plant"}, {"tag", "level"}, {"value", "42"}}));
    ASSERT_TRUE(harness.WaitForEvent({{"event", "value"}, {"protocol", "Api"}, {"tag", "report"}, {"value", "stored"}}));
    EXPECT_EQ(api.Requests().at(0).value("body"), "{\n    \"report\": \"42\"\n}\n");
    QByteArray written;
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        written += device.readAll();
        return written.size() >= 13;
    }));
    EXPECT_EQ(written, QByteArray(R"({"show":"42"})"));

    harness.Send("publish Panel display on");
    written.clear();
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        written += device.readAll();
        return written.size() >= 13;
    }));
    EXPECT_EQ(written, QByteArray(R"({"show":"on"})"));
    for (const QJsonObject& event : harness.events)
        EXPECT_NE(event.value("event"), "error") << QJsonDocument(event).toJson().toStdString();
}

}  // namespace
