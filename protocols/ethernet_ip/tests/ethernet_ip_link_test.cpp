// End to end through kv_harness: the scanner driver against the adapter
// driver (implicit and explicit, on their own ports and instances, values
// carried on by a link) and against a vorn adapter; st-ethernet-ip's IO
// scanner against the adapter driver on the standard ports inside a private
// network namespace; and tshark's dissectors over a capture of the drivers'
// traffic there.
#include "ethernet_ip_test_support.h"
#include "harness_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace EthernetIpTest;

namespace {

QJsonObject Tag(const QString& name, const QString& assembly, int offset, const QString& type,
                const QJsonArray& links = {})
{
    QJsonObject tag{{"Name", name},
                    {"CustomData", QJsonObject{{"Assembly", assembly}, {"Offset", offset}, {"DataType", type}}}};
    if (!links.isEmpty())
        tag.insert("Links", links);
    return tag;
}

QJsonObject Protocol(const QString& type, const QJsonObject& settings, const QJsonArray& tags)
{
    return {{"Type", type}, {"CustomData", settings}, {"Tags", tags}};
}

QJsonObject Adapter(Ports ports, const QJsonObject& instances = {})
{
    QJsonObject settings{{"Ip", "127.0.0.1"}, {"Port", ports.tcp}, {"ImplicitPort", ports.udp}, {"InputSize", 8},
                         {"OutputSize", 8}};
    for (auto it = instances.begin(); it != instances.end(); ++it)
        settings.insert(it.key(), it.value());
    return Protocol("EtherNet/IP Adapter", settings,
                    {Tag("level", "Input", 0, "UINT"), Tag("speed", "Input", 4, "REAL"),
                     Tag("command", "Output", 0, "INT")});
}

QJsonObject Scanner(Ports ports, const QJsonObject& mode, const QJsonArray& levelLinks = {})
{
    QJsonObject settings{{"Ip", "127.0.0.1"}, {"Port", ports.tcp}, {"ImplicitPort", ports.udp}, {"InputSize", 8},
                         {"OutputSize", 8}};
    for (auto it = mode.begin(); it != mode.end(); ++it)
        settings.insert(it.key(), it.value());
    return Protocol("EtherNet/IP Scanner", settings,
                    {Tag("level", "Input", 0, "UINT", levelLinks), Tag("speed", "Input", 4, "REAL"),
                     Tag("command", "Output", 0, "INT")});
}

QJsonObject Value(const QString& protocol, const QString& tag, const QString& value)
{
    return {{"event", "value"}, {"protocol", protocol}, {"tag", tag}, {"value", value}};
}

QJsonObject Connected(const QString& protocol)
{
    return {{"event", "status"}, {"protocol", protocol}, {"status", "Connected"}};
}

TEST(EthernetIpLinkTest, ScannersMeetAdapterDriversAndLinksCarryTheValuesOn)
{
    const Ports first = FreePorts();
    const Ports second = FreePorts();
    const QJsonObject configuration{
        {"CellA", Adapter(first, {{"InputAssembly", 101}, {"OutputAssembly", 102}, {"ConfigAssembly", 103}})},
        {"Fast", Scanner(first, {{"Mode", "Implicit"}, {"RpiMs", 20}, {"InputAssembly", 101}, {"OutputAssembly", 102}},
                         {QJsonObject{{"DestinationProtocol", "CellB"}, {"DestinationTag", "level"}}})},
        {"CellB", Adapter(second)},
        {"Slow", Scanner(second, {{"Mode", "Explicit"}, {"PollingTime", 50}})},
    };
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(QJsonDocument(configuration).toJson()));
    for (const char* name : {"CellA", "CellB", "Fast", "Slow"})
        ASSERT_TRUE(harness.WaitForEvent(Connected(name))) << name;

    harness.Send("publish CellA level 321");
    harness.Send("publish CellA speed 0.1");
    EXPECT_TRUE(harness.WaitForEvent(Value("Fast", "level", "321")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Fast", "speed", "0.100000001")));
    // Fast's level is linked on to CellB, which Slow reads explicitly.
    EXPECT_TRUE(harness.WaitForEvent(Value("Slow", "level", "321")));

    harness.Send("publish Fast command -7");
    harness.Send("publish Slow command 12");
    EXPECT_TRUE(harness.WaitForEvent(Value("CellA", "command", "-7")));
    EXPECT_TRUE(harness.WaitForEvent(Value("CellB", "command", "12")));
}

TEST(EthernetIpLinkTest, TheScannerDriverExchangesImplicitIoWithAVornAdapter)
{
    const Ports ports = FreePorts();
    VornDevice device(ports, 8, 8);
    ASSERT_TRUE(device.Started());
    device.SetInput({0x10, 0x27, 0, 0, 0, 0, 0, 0});
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(QJsonDocument(QJsonObject{{"Reader", Scanner(ports, {{"Mode", "Implicit"}, {"RpiMs", 10}})}})
                                  .toJson()));
    ASSERT_TRUE(harness.WaitForEvent(Connected("Reader")));
    EXPECT_TRUE(harness.WaitForEvent(Value("Reader", "level", "10000")));
    harness.Send("publish Reader command 513");
    EXPECT_TRUE(WaitUntil([&] {
        const auto outputs = device.Outputs();
        return !outputs.empty() && outputs.back() == std::vector<uint8_t>{0x01, 0x02, 0, 0, 0, 0, 0, 0};
    }));
}

// kv_harness in a private network namespace on the standard ports, with a
// capture and a peer as asked; skipped where namespaces are not available.
class PrivateNetwork : public ::testing::Test {
protected:
    // The script's exit status; 77 when there is no namespace.
    int Run(const QJsonObject& configuration, const QByteArray& commands, int runMs, bool capture,
            const QStringList& peer = {})
    {
        QFile config(work.filePath("config.json"));
        QFile lines(work.filePath("commands"));
        if (!config.open(QIODevice::WriteOnly) || !lines.open(QIODevice::WriteOnly))
            return -1;
        config.write(QJsonDocument(configuration).toJson());
        lines.write(commands);
        config.close();
        lines.close();
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NODE_PATH", KORVANE_NPM_MODULES);
        shell.setProcessEnvironment(environment);
        shell.start("unshare", QStringList{"--net", "sh", KORVANE_NETNS_SCRIPT, work.path(), KV_HARNESS_PATH,
                                           QString::number(runMs), capture ? "yes" : "no"} +
                                   peer);
        if (!shell.waitForFinished(runMs + 30000))
            shell.kill();
        return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    }

    QString Read(const QString& file) const
    {
        QFile text(work.filePath(file));
        return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
    }

    QTemporaryDir work;
};

constexpr int kNoNamespace = 77;

TEST_F(PrivateNetwork, StEthernetIpsIoScannerExchangesWithTheAdapterDriver)
{
    ASSERT_EQ(MissingNpmPeers(), "");
    const QJsonObject configuration{
        {"Cell", Adapter({44818, 2222}, {{"InputAssembly", 101}, {"OutputAssembly", 102}, {"ConfigAssembly", 103}})}};
    const int status = Run(configuration, "publish Cell level 4660\n", 20000, false,
                           {"node", NpmScript("io_scanner_check.js"), "101", "102", "103", "8", "feff000000000000"});
    if (status == kNoNamespace)
        GTEST_SKIP() << "network namespaces are not available here";
    ASSERT_EQ(status, 0) << Read("peer.out").toStdString() << Read("harness.err").toStdString();
    EXPECT_TRUE(Read("peer.out").contains("\"input\":\"3412000000000000\"")) << Read("peer.out").toStdString();
    EXPECT_TRUE(Read("harness.out").contains(QJsonDocument(Value("Cell", "command", "-2")).toJson(QJsonDocument::Compact)))
        << Read("harness.out").toStdString();
}

TEST_F(PrivateNetwork, TheDriversTrafficDissectsCleanly)
{
    if (QStandardPaths::findExecutable("tshark").isEmpty() || QStandardPaths::findExecutable("dumpcap").isEmpty())
        GTEST_SKIP() << "tshark is not installed";
    const Ports standard{44818, 2222};
    const QJsonObject configuration{
        {"Cell", Adapter(standard)},
        {"Fast", Scanner(standard, {{"Mode", "Implicit"}, {"RpiMs", 20}, {"InputRunIdleHeader", false},
                                    {"OutputRunIdleHeader", true}})},
        {"Slow", Scanner(standard, {{"Mode", "Explicit"}, {"PollingTime", 100}})},
    };
    const int status =
        Run(configuration, "publish Cell level 7\npublish Fast command 3\npublish Slow command 4\n", 3000, true);
    if (status == kNoNamespace)
        GTEST_SKIP() << "network namespaces are not available here";
    ASSERT_EQ(status, 0) << Read("harness.err").toStdString();
    EXPECT_TRUE(Read("harness.out").contains(QJsonDocument(Value("Fast", "level", "7")).toJson(QJsonDocument::Compact)))
        << Read("harness.out").toStdString();

    const QString capture = work.filePath("capture.pcapng");
    QProcess tshark;
    tshark.start("tshark", {"-r", capture, "-T", "fields", "-e", "frame.protocols"});
    ASSERT_TRUE(tshark.waitForFinished(60000));
    const QString protocols = QString::fromUtf8(tshark.readAllStandardOutput());
    tshark.start("tshark", {"-r", capture, "-Y", "_ws.malformed || _ws.expert.severity >= \"error\""});
    ASSERT_TRUE(tshark.waitForFinished(60000));
    const QString problems = QString::fromUtf8(tshark.readAllStandardOutput());
    EXPECT_TRUE(protocols.contains("enip:cip")) << protocols.toStdString();
    EXPECT_TRUE(protocols.contains("cipio")) << protocols.toStdString();
    EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
}

}  // namespace
