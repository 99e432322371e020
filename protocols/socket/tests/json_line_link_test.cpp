// A value from a TCP server travels through the protocol manager, along a
// link, to a device on a serial line: the drivers come from the type
// registry and run on the manager's worker threads.
#include "driver_test_support.h"
#include "log_capture.h"
#include "protocol_manager.h"

#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::MakeLink;
using TestSupport::MakeTag;

TEST(JsonLineLink, SocketValueReachesTheSerialDevice)
{
    LogCapture::Clear();
    QTemporaryDir dir;
    PeerProcess pty;
    PeerProcess server;
    ASSERT_TRUE(StartPtyPair(pty, dir.filePath("gateway"), dir.filePath("device")));
    const quint16 port = FreeLoopbackPort();
    ASSERT_TRUE(StartTcpServer(server, port));
    QSerialPort device(dir.filePath("device"));
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));

    ProtocolData plant;
    plant.name = "plant";
    plant.customData = {{"Ip", "127.0.0.1"}, {"Port", port}};
    ProtocolTag level = MakeTag("level", {{"Variable", "level"}});
    level.links.insert(ProtocolTagLink::MakeLinkName("panel", "display"), MakeLink("panel", "display"));
    plant.AddNewTag(level);
    ProtocolData panel;
    panel.name = "panel";
    panel.customData = {{"Port", dir.filePath("gateway")}, {"BaudRate", 115200}, {"DataBits", 8}, {"StopBits", 1}};
    panel.AddNewTag(MakeTag("display", {{"Variable", "show"}}));

    ProtocolManager manager;
    QStringList statuses;
    QObject::connect(&manager, &ProtocolManager::ProtocolStatusChanged, &manager,
                     [&](const QString& name, const QString& status, bool) { statuses << name + " " + status; });
    manager.CreateNewProtocolInstance("panel", ProtocolType::Serial, panel);
    manager.CreateNewProtocolInstance("plant", ProtocolType::SocketTcpIp, plant);
    manager.ChangeProtocolStatus("panel");
    manager.ChangeProtocolStatus("plant");
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return statuses.contains("panel Connected") && statuses.contains("plant Connected"); }));

    server.Write("{\"level\":42}\n");
    QByteArray written;
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        written += device.readAll();
        return !written.isEmpty();
    }));
    TestSupport::Spin(100);
    written += device.readAll();
    EXPECT_EQ(written, QByteArray(R"({"show":"42"})"));
    EXPECT_EQ(LogCapture::Errors(), QStringList());
    manager.RemoveAllProtocols();
}
