// Each wire probe against scripted peers that answer right, wrong, short or
// not at all (checking the request bytes too), and against the real server of
// its protocol; all on the loopback of the test's own network namespace.
#include "private_network.h"
#include "probe_exchange.h"
#include "protocol_probes.h"
#include "test_peers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kTimeoutMs = 500;

std::shared_ptr<IProtocolProbe> probeFor(const QString& name)
{
    const QList<std::shared_ptr<IProtocolProbe>> probes = {
        std::make_shared<EthernetIpProbe>(), std::make_shared<HttpProbe>(), std::make_shared<ModbusTcpProbe>(),
        std::make_shared<MqttProbe>(),       std::make_shared<OpcUaProbe>(), std::make_shared<S7Probe>()};
    for (const auto& probe : probes) {
        if (probe->protocolName() == name)
            return probe;
    }
    return nullptr;
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

const char* const kRegisterSession = "650004000000000000000000000000000000000000000000" "01000000";
const char* const kIsoRequest = "0300001611e00000000100c0010ac1020100c20201";

struct ScriptedCase {
    const char* name;
    const char* probe;
    QList<QByteArray> replies;
    bool confirmed;
    double confidence;
    const char* details;
    int connections;
    QByteArray request;  // the first connection's request, byte for byte
};

void PrintTo(const ScriptedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptedProbe : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedProbe, JudgesTheAnswer)
{
    REQUIRE_PRIVATE_NETWORK();
    const ScriptedCase& c = GetParam();
    ScriptedPeer peer(0, c.replies);
    ASSERT_TRUE(peer.listening());
    const auto probe = probeFor(QString::fromLatin1(c.probe));
    ASSERT_TRUE(probe);
    const ProbeResult result = probe->probe(QStringLiteral("127.0.0.1"), peer.port(), kTimeoutMs);
    EXPECT_EQ(result.protocolName.toStdString(), c.probe);
    EXPECT_EQ(result.confirmed, c.confirmed);
    EXPECT_DOUBLE_EQ(result.confidence, c.confidence);
    EXPECT_EQ(result.details.toStdString(), c.details);
    const QList<QByteArray> requests = peer.requests();
    ASSERT_EQ(requests.size(), c.connections);
    EXPECT_EQ(requests.first().toHex().toStdString(), c.request.toHex().toStdString());
}

QByteArray registerReply(const char* session, const char* status)
{
    return hex("65000400") + hex(session) + hex(status) + QByteArray(8, '\0') + hex("00000000") + hex("01000000");
}

const QByteArray kModbusRequest = hex("000100000006010300000001");
const QByteArray kMqttConnect = hex("101900044d5154540402000a000d") + QByteArray("korvane-probe");
const QByteArray kHello = QByteArray("HELF") + hex("20000000" "00000000" "ffff0000" "ffff0000" "00000000" "00000000"
                                                   "00000000");
const QByteArray kHead = QByteArray("HEAD / HTTP/1.0\r\nHost: probe\r\n\r\n");
const QByteArray kDisconnect = hex("0300000b0680000100000000");
const QByteArray kConfirm = hex("0300001611d00001000100c0010ac1020100c2020102");

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedProbe,
    ::testing::Values(
        ScriptedCase{"EipValid", "ethernet_ip", {registerReply("04030201", "00000000")}, true, 0.99,
                     "Valid EtherNet/IP RegisterSession response", 1, hex(kRegisterSession)},
        ScriptedCase{"EipRefusedStatus", "ethernet_ip", {registerReply("04030201", "01000000")}, false, 0.35,
                     "Unexpected EtherNet/IP encapsulation response", 1, hex(kRegisterSession)},
        ScriptedCase{"EipNoSession", "ethernet_ip", {registerReply("00000000", "00000000")}, false, 0.35,
                     "Unexpected EtherNet/IP encapsulation response", 1, hex(kRegisterSession)},
        ScriptedCase{"EipTruncated", "ethernet_ip", {registerReply("04030201", "00000000").left(20)}, false, 0.0,
                     "Truncated EtherNet/IP response", 1, hex(kRegisterSession)},
        ScriptedCase{"EipSilent", "ethernet_ip", {QByteArray()}, false, 0.0, "No EtherNet/IP response", 1,
                     hex(kRegisterSession)},
        ScriptedCase{"ModbusException", "modbus_tcp", {hex("000100000003018302")}, true, 0.95,
                     "Valid Modbus TCP response", 1, kModbusRequest},
        ScriptedCase{"ModbusShort", "modbus_tcp", {hex("0001000000030183")}, false, 0.35,
                     "Unexpected Modbus response", 1, kModbusRequest},
        ScriptedCase{"ModbusSilent", "modbus_tcp", {QByteArray()}, false, 0.0, "No Modbus response", 1,
                     kModbusRequest},
        ScriptedCase{"MqttNotAuthorised", "mqtt", {hex("20020005")}, true, 0.95, "Valid MQTT CONNACK response", 1,
                     kMqttConnect},
        ScriptedCase{"MqttPublish", "mqtt", {hex("30020000")}, false, 0.35, "Unexpected MQTT response", 1,
                     kMqttConnect},
        ScriptedCase{"MqttSilent", "mqtt", {QByteArray()}, false, 0.0, "No MQTT response", 1, kMqttConnect},
        ScriptedCase{"OpcUaError", "opc_ua", {QByteArray("ERRF") + hex("10000000")}, true, 0.9,
                     "OPC UA handshake response", 1, kHello},
        ScriptedCase{"OpcUaHttpServer", "opc_ua", {QByteArray("HTTP/1.0 400 Bad Request\r\n\r\n")}, false, 0.35,
                     "Unexpected OPC UA response", 1, kHello},
        ScriptedCase{"OpcUaSilent", "opc_ua", {QByteArray()}, false, 0.0, "No OPC UA response", 1, kHello},
        ScriptedCase{"HttpBanner", "http", {QByteArray("HTTP/1.1 200 OK\r\n\r\n")}, true, 0.9,
                     "HTTP response banner detected", 1, kHead},
        ScriptedCase{"HttpGarbage", "http", {QByteArray("SSH-2.0-server\r\n")}, false, 0.3, "Unexpected response", 1,
                     kHead},
        ScriptedCase{"HttpSilent", "http", {QByteArray()}, false, 0.0, "No HTTP response", 1, kHead},
        ScriptedCase{"S7SecondConnection", "s7", {kDisconnect, kConfirm}, true, 0.95,
                     "Valid ISO-on-TCP connection confirm", 2, hex(kIsoRequest) + hex("02")},
        ScriptedCase{"S7WrongThenSilent", "s7", {kDisconnect, QByteArray()}, false, 0.35, "No ISO-on-TCP response", 2,
                     hex(kIsoRequest) + hex("02")},
        ScriptedCase{"S7Short", "s7", {hex("030000")}, false, 0.0, "Truncated ISO-on-TCP response", 2,
                     hex(kIsoRequest) + hex("02")}),
    [](const ::testing::TestParamInfo<ScriptedCase>& info) { return std::string(info.param.name); });

TEST(ScriptedProbe, S7AsksTheSecondTsapOnTheSecondConnection)
{
    REQUIRE_PRIVATE_NETWORK();
    ScriptedPeer peer(0, {kDisconnect, kConfirm});
    ASSERT_TRUE(peer.listening());
    S7Probe().probe(QStringLiteral("127.0.0.1"), peer.port(), kTimeoutMs);
    const QList<QByteArray> requests = peer.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].toHex(), (hex(kIsoRequest) + hex("01")).toHex());
}

TEST(ScriptedProbe, AClosedPortGivesTheConnectionErrorAfterOneAttempt)
{
    REQUIRE_PRIVATE_NETWORK();
    // Nothing listens on port 102 of this namespace.
    for (const QString& name : {"s7", "ethernet_ip", "modbus_tcp", "mqtt", "opc_ua", "http"}) {
        const ProbeResult result = probeFor(name)->probe(QStringLiteral("127.0.0.1"), 102, kTimeoutMs);
        EXPECT_FALSE(result.confirmed) << name.toStdString();
        EXPECT_DOUBLE_EQ(result.confidence, 0.0);
        EXPECT_EQ(result.details, "Connection refused") << name.toStdString();
    }
}

struct RealPeerCase {
    const char* name;
    std::function<PeerCommand(const QTemporaryDir&)> command;
    bool needsNpm;
    const char* probe;
    quint16 port;
    double confidence;
    const char* details;
};

void PrintTo(const RealPeerCase& c, std::ostream* out)
{
    *out << c.name;
}

class RealPeerProbe : public ::testing::TestWithParam<RealPeerCase> {};

TEST_P(RealPeerProbe, Confirms)
{
    REQUIRE_PRIVATE_NETWORK();
    const RealPeerCase& c = GetParam();
    if (c.needsNpm)
        ASSERT_EQ(MissingNpmPeers(), "");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::unique_ptr<PeerProcess> peer = startPeer(c.command(dir));
    ASSERT_TRUE(peer->waitUntilReady()) << peer->output().toStdString();
    ASSERT_TRUE(waitForTcp(QStringLiteral("127.0.0.1"), c.port, 20000)) << peer->output().toStdString();
    const ProbeResult result = probeFor(QString::fromLatin1(c.probe))->probe(QStringLiteral("127.0.0.1"), c.port, 500);
    EXPECT_TRUE(result.confirmed) << result.details.toStdString();
    EXPECT_DOUBLE_EQ(result.confidence, c.confidence);
    EXPECT_EQ(result.details.toStdString(), c.details);
}

const QString kLoopback = QStringLiteral("127.0.0.1");

INSTANTIATE_TEST_SUITE_P(
    Peers, RealPeerProbe,
    ::testing::Values(
        RealPeerCase{"Pymodbus", [](const QTemporaryDir&) { return modbusPeer(kLoopback); }, false, "modbus_tcp", 502,
                     0.95, "Valid Modbus TCP response"},
        RealPeerCase{"MosquittoAnonymous", [](const QTemporaryDir& dir) { return mosquittoPeer(dir, true); }, false,
                     "mqtt", 1883, 0.95, "Valid MQTT CONNACK response"},
        RealPeerCase{"MosquittoRefusesTheClient", [](const QTemporaryDir& dir) { return mosquittoPeer(dir, false); },
                     false, "mqtt", 1883, 0.95, "Valid MQTT CONNACK response"},
        RealPeerCase{"PythonHttpServer", [](const QTemporaryDir& dir) { return httpPeer(kLoopback, dir); }, false,
                     "http", 80, 0.9, "HTTP response banner detected"},
        RealPeerCase{"VornAdapter", [](const QTemporaryDir&) { return adapterPeer(kLoopback); }, false, "ethernet_ip",
                     44818, 0.99, "Valid EtherNet/IP RegisterSession response"},
        RealPeerCase{"NodeOpcUa", [](const QTemporaryDir&) { return opcUaPeer(); }, true, "opc_ua", 4840, 0.9,
                     "OPC UA handshake response"},
        RealPeerCase{"NodeSnap7", [](const QTemporaryDir&) { return s7Peer(); }, true, "s7", 102, 0.95,
                     "Valid ISO-on-TCP connection confirm"}),
    [](const ::testing::TestParamInfo<RealPeerCase>& info) { return std::string(info.param.name); });

TEST(RealPeerProbe, PymodbusAnsweringWithAnExceptionConfirms)
{
    REQUIRE_PRIVATE_NETWORK();
    // No register 0 here: the server answers with exception 2.
    const std::unique_ptr<PeerProcess> peer = startPeer(modbusPeer(kLoopback, {"--start", "1"}));
    ASSERT_TRUE(peer->waitUntilReady()) << peer->output().toStdString();
    const ProbeExchange exchange = exchangeFirstRead(kLoopback, 502, kModbusRequest, 2000);
    ASSERT_EQ(exchange.status, ProbeExchange::Ok);
    EXPECT_EQ(exchange.reply.toHex(), "000100000003018302");
    const ProbeResult result = ModbusTcpProbe().probe(kLoopback, 502, 500);
    EXPECT_TRUE(result.confirmed);
    EXPECT_DOUBLE_EQ(result.confidence, 0.95);
    EXPECT_EQ(result.details, "Valid Modbus TCP response");
}

} // namespace
