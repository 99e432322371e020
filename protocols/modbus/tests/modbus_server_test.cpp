// The Modbus servers with mbpoll as the outside master: writes reaching tags,
// published values served, tables rebuilt at connect, a busy port retried;
// the RTU server's virtual serial pair, its links and its socat.
#include "modbus_rtu_server.h"
#include "modbus_test_support.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace ModbusTest;

namespace {

constexpr int kCoil = 2;
constexpr int kDiscrete = 1;
constexpr int kHolding = 4;

int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class ModbusTcpServerTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLoggedErrors(); }

    std::unique_ptr<Driver> Make(const QString& name, const QList<ProtocolTag>& tags, int holdings = 20)
    {
        return std::make_unique<Driver>(
            ProtocolType::ModbusTcpServer,
            MakeProtocol(name,
                         {{"Ip", "127.0.0.1"}, {"Port", QString::number(port)}, {"id", 1}, {"Coils", 20},
                          {"Discretes", 20}, {"Holdings", holdings}, {"Inputs", 20}},
                         tags));
    }

    std::unique_ptr<Driver> Serve(const QString& name, const QList<ProtocolTag>& tags, int holdings = 20)
    {
        auto server = Make(name, tags, holdings);
        (*server)->Connect();
        EXPECT_TRUE(server->WaitForStatus("Connected"));
        return server;
    }

    // mbpoll against the server: reads one field, or writes values from reference.
    MbpollResult Mbpoll(const QString& table, int reference, const QStringList& values = {}) const
    {
        // mbpoll reads one field by default and refuses -c with values.
        return RunMbpoll(QStringList{"-m", "tcp", "-p", QString::number(port), "-a", "1", "-0", "-t", table, "-r",
                                     QString::number(reference), "127.0.0.1"}
                         + values);
    }

    std::optional<int> Read(const QString& table, int reference) const
    {
        return MbpollValue(Mbpoll(table, reference), reference);
    }

    int port = FreePort();
};

TEST_F(ModbusTcpServerTest, OutsideWritesReachTheTagsOfTheirTableInAddressOrder)
{
    auto server = Serve("plc", {MakeTag("h10", kHolding, 10), MakeTag("h11", kHolding, 11),
                                MakeTag("h12", kHolding, 12), MakeTag("c10", kCoil, 10)});
    const MbpollResult write = Mbpoll("4", 10, {"5", "6", "7"});
    ASSERT_TRUE(write.finished && write.exitCode == 0) << write.output.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return server->values.size() >= 3; }));
    ASSERT_EQ(server->values.size(), 3);
    const QStringList expected{"h10=5", "h11=6", "h12=7"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server->values[i].tag + "=" + server->values[i].value, expected[i]);

    ASSERT_EQ(Mbpoll("0", 10, {"1"}).exitCode, 0);
    EXPECT_TRUE(server->WaitForValue("c10", "1")) << "a coil switched on reads 1, not the 0xFF00 on the wire";
    EXPECT_EQ(server->values.size(), 4) << "a coil write reaches only the coil tag";
}

TEST_F(ModbusTcpServerTest, PublishedValuesAreServedAndComeBackAsTheTagsValue)
{
    auto server = Serve("gateway", {MakeTag("h3", kHolding, 3), MakeTag("c4", kCoil, 4),
                                    MakeTag("d5", kDiscrete, 5)});
    ASSERT_TRUE(server->Publish("h3", "1234", "source::tag"));
    EXPECT_EQ(Read("4", 3), 1234);
    ASSERT_TRUE(server->WaitForValue("h3", "1234"));
    EXPECT_EQ(server->values.last().ignoreLink, std::optional<QString>("source::tag"))
        << "the value is not sent back along the link it came from";

    const struct {
        const char* tag;
        const char* table;
        int reference;
        const char* text;
        int served;
    } stores[] = {{"h3", "4", 3, "-1", 65535}, {"h3", "4", 3, "65535", 65535}, {"h3", "4", 3, "0", 0},
                  {"c4", "0", 4, "true", 1},   {"c4", "0", 4, "off", 0}};
    for (const auto& store : stores) {
        ASSERT_TRUE(server->Publish(store.tag, store.text)) << store.text;
        EXPECT_EQ(Read(store.table, store.reference), store.served) << store.tag << " <- " << store.text;
    }

    ASSERT_TRUE(server->Publish("h3", "12.5"));
    EXPECT_TRUE(WaitForLoggedError("Write aborted: invalid value (tag=h3 '12.5'"));
    EXPECT_EQ(Read("4", 3), 0);
    EXPECT_FALSE(server->Publish("d5", "1")) << "links never write discrete inputs";
}

TEST_F(ModbusTcpServerTest, EveryConnectStartsFromZeroAndEmptyTablesTakeNothing)
{
    auto server = Serve("fresh", {MakeTag("h1", kHolding, 1)});
    ASSERT_TRUE(server->Publish("h1", "77"));
    ASSERT_EQ(Read("4", 1), 77);
    (*server)->Disconnect();
    ASSERT_TRUE(server->WaitForStatus("Disconnected"));
    (*server)->Connect();
    ASSERT_TRUE(server->WaitForStatus("Connected"));
    EXPECT_EQ(Read("4", 1), 0);
    server.reset();

    auto empty = Serve("empty", {MakeTag("h0", kHolding, 0)}, 0);
    const int before = empty->values.size();
    ASSERT_TRUE(empty->Publish("h0", "5"));
    Spin(100);
    EXPECT_EQ(empty->values.size(), before);
    EXPECT_FALSE(Read("4", 0).has_value());
}

TEST_F(ModbusTcpServerTest, ABusyPortIsLoggedAndRetriedUntilItFrees)
{
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::LocalHost, port));
    auto server = Make("busy", {});
    (*server)->Connect();
    EXPECT_TRUE(server->WaitForStatus("Disconnected"));
    EXPECT_TRUE(WaitForLogFileLine({"[protocol name busy]", "[ERROR] Modbus TCP server error (code=3"}));
    blocker.reset();
    EXPECT_TRUE(server->WaitForStatus("Connected", 10000));
    EXPECT_TRUE(server->Properties().IsConnected());
}

// A port that cannot be read would let the server listen on a port of the
// system's choosing and still say "Connected".
TEST_F(ModbusTcpServerTest, AnInvalidPortIsRefusedWithAnError)
{
    for (const QVariant& bad : {QVariant("x"), QVariant(""), QVariant(0), QVariant(-1), QVariant(65536)}) {
        SCOPED_TRACE(bad.toString().toStdString());
        ClearLoggedErrors();
        Driver server(ProtocolType::ModbusTcpServer,
                      MakeProtocol("badport", {{"Ip", "127.0.0.1"}, {"Port", bad}, {"id", 1}}, {}));
        server->Connect();
        EXPECT_TRUE(server.WaitForStatus("Error"));
        EXPECT_TRUE(WaitForLoggedError("badport: Invalid Modbus TCP server port (Port must be between 1 and 65535"));
        EXPECT_FALSE(server.statuses.contains("Connected"));
        EXPECT_FALSE(server.Properties().IsConnected());
    }
}

// Processes whose command line names the server's end of the virtual pair.
QList<pid_t> SocatProcessesForVirtualPair()
{
    QList<pid_t> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.startsWith("socat") || text.contains("/socat\0")) {
            if (text.contains(ModbusRtuServer::kServerLink.toUtf8()))
                found << pid.toInt();
        }
    }
    return found;
}

class ModbusRtuServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pair's link paths are fixed, so tests that make one take turns,
        // also across test processes running side by side.
        ASSERT_TRUE(pairLock.tryLock(60000)) << "another test holds the virtual serial pair";
        ClearLoggedErrors();
        RemoveLinks();
    }
    void TearDown() override
    {
        if (pairLock.isLocked())
            RemoveLinks();
    }

    static void RemoveLinks()
    {
        for (const QString& path : {ModbusRtuServer::kServerLink, ModbusRtuServer::kClientLink})
            ::unlink(QFile::encodeName(path).constData());
    }

    static QMap<QString, QVariant> Settings()
    {
        return {{"BaudRate", "9600"}, {"DataBits", "8"}, {"StopBits", "1"}, {"Parity", 0},
                {"Coils", 10},        {"Discretes", 10}, {"Holdings", 10}, {"Inputs", 10}};
    }

    static MbpollResult Mbpoll(const QString& table, int reference, const QStringList& values = {})
    {
        return RunMbpoll(QStringList{"-m", "rtu", "-b", "9600", "-d", "8", "-s", "1", "-P", "none", "-a", "1", "-0",
                                     "-t", table, "-r", QString::number(reference), ModbusRtuServer::kClientLink}
                         + values);
    }

    QLockFile pairLock{QDir::temp().filePath("korvane_modbus_virtual_pair.lock")};
};

TEST_F(ModbusRtuServerTest, ServesAVirtualSerialLineAndStopsSocatWithTheProtocol)
{
    // A link this gateway left behind earlier is replaced.
    ASSERT_EQ(::symlink("/dev/pts/999", QFile::encodeName(ModbusRtuServer::kServerLink).constData()), 0);
    {
        Driver server(ProtocolType::ModbusRtuServer,
                      MakeProtocol("line", Settings(), {MakeTag("h2", kHolding, 2), MakeTag("h4", kHolding, 4)}));
        EXPECT_EQ(server.Properties().customData.value("Port").toString(), ModbusRtuServer::kClientLink);
        EXPECT_TRUE(QFile::symLinkTarget(ModbusRtuServer::kServerLink).startsWith("/dev/pts/"));
        EXPECT_NE(QFile::symLinkTarget(ModbusRtuServer::kServerLink), "/dev/pts/999");
        EXPECT_EQ(SocatProcessesForVirtualPair().size(), 1);

        server->Connect();
        ASSERT_TRUE(server.WaitForStatus("Connected"));
        ASSERT_TRUE(server.Publish("h2", "321"));
        EXPECT_EQ(MbpollValue(Mbpoll("4", 2), 2), 321);
        ASSERT_EQ(Mbpoll("4", 4, {"99"}).exitCode, 0);
        EXPECT_TRUE(server.WaitForValue("h4", "99"));
    }
    EXPECT_TRUE(SocatProcessesForVirtualPair().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ModbusRtuServer::kServerLink));
    EXPECT_FALSE(QFileInfo::exists(ModbusRtuServer::kClientLink));
}

TEST_F(ModbusRtuServerTest, ANewerInstanceTakesThePathsAndKeepsThemWhenTheOlderOneGoes)
{
    auto older = std::make_unique<Driver>(ProtocolType::ModbusRtuServer, MakeProtocol("older", Settings(), {}));
    const QString olderTerminal = QFile::symLinkTarget(ModbusRtuServer::kClientLink);
    Driver newer(ProtocolType::ModbusRtuServer, MakeProtocol("newer", Settings(), {MakeTag("h1", kHolding, 1)}));
    EXPECT_NE(QFile::symLinkTarget(ModbusRtuServer::kClientLink), olderTerminal);
    older.reset();
    EXPECT_EQ(SocatProcessesForVirtualPair().size(), 1);
    ASSERT_TRUE(QFileInfo::exists(ModbusRtuServer::kServerLink));
    ASSERT_TRUE(QFileInfo::exists(ModbusRtuServer::kClientLink));

    newer->Connect();
    ASSERT_TRUE(newer.WaitForStatus("Connected"));
    ASSERT_TRUE(newer.Publish("h1", "4321"));
    EXPECT_EQ(MbpollValue(Mbpoll("4", 1), 1), 4321);
}

TEST_F(ModbusRtuServerTest, ALostLineIsReportedAndRetriedWithoutFloodingTheLog)
{
    Driver server(ProtocolType::ModbusRtuServer, MakeProtocol("dropped", Settings(), {}));
    server->Connect();
    ASSERT_TRUE(server.WaitForStatus("Connected"));
    const QList<pid_t> socat = SocatProcessesForVirtualPair();
    ASSERT_EQ(socat.size(), 1);
    // The other end of the line vanishes: every read of the server's end fails.
    ASSERT_EQ(::kill(socat.first(), SIGTERM), 0);
    ASSERT_TRUE(server.WaitForStatus("Disconnected"));
    EXPECT_FALSE(server.Properties().IsConnected());
    Spin(1500);
    const QStringList errors = LoggedErrors().filter("dropped: Modbus RTU server error");
    EXPECT_GT(errors.size(), 1) << "reconnect attempts were made";
    EXPECT_LT(errors.size(), 20) << "retried at the back-off's pace, not once per turn of the event loop";
}

TEST_F(ModbusRtuServerTest, RefusesALinkPathSomeoneElsePlanted)
{
    const auto plantFile = [] {
        QFile file(ModbusRtuServer::kClientLink);
        return file.open(QIODevice::WriteOnly) && file.write("planted") == 7;
    };
    const auto plantForeignLink = [] {
        const QByteArray path = QFile::encodeName(ModbusRtuServer::kServerLink);
        return ::symlink("/dev/pts/0", path.constData()) == 0 && ::lchown(path.constData(), 65534, 65534) == 0;
    };
    const auto plantLinkElsewhere = [] {
        return ::symlink("/etc/hostname", QFile::encodeName(ModbusRtuServer::kServerLink).constData()) == 0;
    };
    for (const auto& plant : {std::function<bool()>(plantFile), std::function<bool()>(plantForeignLink),
                              std::function<bool()>(plantLinkElsewhere)}) {
        RemoveLinks();
        ClearLoggedErrors();
        ASSERT_TRUE(plant());
        const QStringList before = QDir("/tmp").entryList({"ttyV*"}, QDir::System | QDir::Files);
        Driver server(ProtocolType::ModbusRtuServer, MakeProtocol("refused", Settings(), {}));
        EXPECT_EQ(server.Properties().customData.value("Port").toString(), "");
        EXPECT_TRUE(SocatProcessesForVirtualPair().isEmpty());
        server->Connect();
        EXPECT_TRUE(WaitForLoggedError("Virtual serial ports not created."));
        EXPECT_FALSE(server.Properties().IsConnected());
        EXPECT_EQ(QDir("/tmp").entryList({"ttyV*"}, QDir::System | QDir::Files), before)
            << "what was planted stays as it was";
    }
}

}  // namespace
