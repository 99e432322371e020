// The signature table and how the detector turns open ports into services,
// with probes that answer as scripted.
#include "protocol_detector.h"
#include "protocol_registry.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using T = DiscoveredService;

QStringList names(const QList<ProtocolSignature>& signatures)
{
    QStringList result;
    for (const ProtocolSignature& signature : signatures)
        result.append(signature.protocolName);
    return result;
}

TEST(ProtocolRegistry, DefaultTable)
{
    const auto registry = ProtocolRegistry::createWithDefaults();
    QStringList known = registry->knownProtocols();
    known.sort();
    EXPECT_EQ(known, QStringList({"bacnet_ip", "dnp3", "ethernet_ip", "http", "https", "modbus_tcp", "modbus_tcp_tls",
                                  "mqtt", "mqtt_tls", "opc_ua", "s7"}));
    EXPECT_EQ(ProtocolRegistry::keyForPort(502, T::Tcp), "502:tcp");
    EXPECT_EQ(ProtocolRegistry::keyForPort(47808, T::Udp), "47808:udp");
    EXPECT_EQ(names(registry->candidatesForPort(1884, T::Tcp)), QStringList({"mqtt"}));
    EXPECT_EQ(names(registry->candidatesForPort(47808, T::Udp)), QStringList({"bacnet_ip"}));
    EXPECT_TRUE(registry->candidatesForPort(47808, T::Tcp).isEmpty());
    EXPECT_TRUE(registry->candidatesForPort(8080, T::Tcp).isEmpty());
    EXPECT_DOUBLE_EQ(registry->baseConfidenceForProtocol("opc_ua"), 0.8);
    EXPECT_DOUBLE_EQ(registry->baseConfidenceForProtocol("https"), 0.65);
    EXPECT_DOUBLE_EQ(registry->baseConfidenceForProtocol("OPC_UA"), 0.2);
    EXPECT_DOUBLE_EQ(registry->baseConfidenceForProtocol("profinet"), 0.2);
}

TEST(ProtocolRegistry, RegistrationClampsReplacesAndStacks)
{
    ProtocolRegistry registry;
    registry.registerProtocol({"high", {1000}, T::Tcp, 1.5});
    registry.registerProtocol({"low", {1001}, T::Tcp, -0.1});
    registry.registerProtocol({"nan", {1002}, T::Tcp, std::nan("")});
    registry.registerProtocol({" \t ", {1003}, T::Tcp, 0.9});
    EXPECT_DOUBLE_EQ(registry.baseConfidenceForProtocol("high"), 1.0);
    EXPECT_DOUBLE_EQ(registry.baseConfidenceForProtocol("low"), 0.0);
    EXPECT_DOUBLE_EQ(registry.baseConfidenceForProtocol("nan"), 0.0);
    EXPECT_TRUE(registry.candidatesForPort(1003, T::Tcp).isEmpty());
    EXPECT_EQ(registry.knownProtocols().size(), 3);

    // Two signatures on one port: both, the later first.
    registry.registerProtocol({"first", {2000}, T::Tcp, 0.5});
    registry.registerProtocol({"second", {2000}, T::Tcp, 0.5});
    EXPECT_EQ(names(registry.candidatesForPort(2000, T::Tcp)), QStringList({"second", "first"}));

    const auto defaults = ProtocolRegistry::createWithDefaults();
    defaults->registerProtocol({"modbus_tcp", {5020}, T::Tcp, 0.75});
    EXPECT_TRUE(defaults->candidatesForPort(502, T::Tcp).isEmpty());
    EXPECT_TRUE(defaults->candidatesForPort(1502, T::Tcp).isEmpty());
    EXPECT_EQ(names(defaults->candidatesForPort(5020, T::Tcp)), QStringList({"modbus_tcp"}));
}

// A probe that answers as told and records the time-outs it was given.
class ScriptedProbe : public IProtocolProbe {
public:
    ScriptedProbe(QString name, ProbeResult answer) : name_(std::move(name)), answer_(std::move(answer)) {}
    QString protocolName() const override { return name_; }
    QList<quint16> defaultPorts() const override { return {}; }
    ProbeResult probe(const QString&, quint16, int timeoutMs) override
    {
        QMutexLocker lock(&mutex_);
        timeouts_.append(timeoutMs);
        return answer_;
    }
    QList<int> timeouts() const
    {
        QMutexLocker lock(&mutex_);
        return timeouts_;
    }

private:
    QString name_;
    ProbeResult answer_;
    mutable QMutex mutex_;
    QList<int> timeouts_;
};

PortScanResult openPort(quint16 port, T::Transport transport = T::Tcp)
{
    return PortScanResult{port, transport, true, QStringLiteral("TCP connect succeeded")};
}

ProbeResult answer(bool confirmed, double confidence, const char* details)
{
    return ProbeResult{confirmed, confidence, QString(), QString::fromLatin1(details)};
}

TEST(ProtocolDetector, PortInference)
{
    ProtocolDetector detector(nullptr, {});
    const QList<PortScanResult> results = {openPort(502), PortScanResult{1883, T::Tcp, false, "refused"},
                                           openPort(8080), openPort(47808, T::Udp)};
    const QList<DiscoveredService> all = detector.detect("10.0.0.5", results, 450, false, {});
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].protocolName, "modbus_tcp");
    EXPECT_DOUBLE_EQ(all[0].confidence, 0.75);
    EXPECT_EQ(all[0].detectionMethod, T::PortInference);
    EXPECT_EQ(all[0].details, "Matched known default port");
    EXPECT_EQ(all[1].protocolName, "unknown");
    EXPECT_EQ(all[1].port, 8080);
    EXPECT_DOUBLE_EQ(all[1].confidence, 0.3);
    EXPECT_EQ(all[1].details, "Open port with no known signature");
    EXPECT_EQ(all[2].protocolName, "bacnet_ip");
    EXPECT_EQ(all[2].transport, T::Udp);

    // Disabled candidates give nothing; an unknown port is reported whatever the list.
    const QList<DiscoveredService> mqttOnly = detector.detect("10.0.0.5", results, 450, false, {"mqtt"});
    ASSERT_EQ(mqttOnly.size(), 1);
    EXPECT_EQ(mqttOnly[0].protocolName, "unknown");
    const QList<DiscoveredService> capitals = detector.detect("10.0.0.5", {openPort(502)}, 450, false, {"MODBUS_TCP"});
    ASSERT_EQ(capitals.size(), 1);
    EXPECT_EQ(capitals[0].protocolName, "modbus_tcp");
}

TEST(ProtocolDetector, ActiveProbingConfirmsOrKeepsTheInference)
{
    auto modbus = std::make_shared<ScriptedProbe>("modbus_tcp", answer(true, 0.95, "Valid Modbus TCP response"));
    auto opcUa = std::make_shared<ScriptedProbe>("opc_ua", answer(true, 0.5, "OPC UA handshake response"));
    auto mqtt = std::make_shared<ScriptedProbe>("mqtt", answer(false, 0.0, "No MQTT response"));
    auto http = std::make_shared<ScriptedProbe>("http", answer(true, 0.9, "HTTP response banner detected"));
    // A later probe with the same name replaces the earlier one; null entries are skipped.
    auto replaced = std::make_shared<ScriptedProbe>("mqtt", answer(true, 0.95, "never asked"));
    ProtocolDetector detector(nullptr, {replaced, modbus, opcUa, nullptr, mqtt, http});

    const QList<PortScanResult> results = {openPort(502), openPort(4840), openPort(1883), openPort(80),
                                           openPort(443), openPort(802)};
    const QList<DiscoveredService> services = detector.detect("10.0.0.5", results, 650, true, {});
    ASSERT_EQ(services.size(), 6);
    EXPECT_DOUBLE_EQ(services[0].confidence, 0.95);
    EXPECT_EQ(services[0].detectionMethod, T::ActiveProbe);
    EXPECT_EQ(services[0].details, "Valid Modbus TCP response");
    // A confirmation never lowers the confidence.
    EXPECT_DOUBLE_EQ(services[1].confidence, 0.8);
    EXPECT_EQ(services[1].detectionMethod, T::ActiveProbe);
    EXPECT_DOUBLE_EQ(services[2].confidence, 0.75);
    EXPECT_EQ(services[2].detectionMethod, T::PortInference);
    EXPECT_EQ(services[2].details, "Port signature only; probe inconclusive: No MQTT response");
    // http and https are never probed; modbus_tcp_tls has no probe.
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(services[i].detectionMethod, T::PortInference) << i;
        EXPECT_EQ(services[i].details, "Matched known default port") << i;
    }
    EXPECT_TRUE(http->timeouts().isEmpty());
    EXPECT_TRUE(replaced->timeouts().isEmpty());
    EXPECT_EQ(modbus->timeouts(), QList<int>({500}));
}

TEST(ProtocolDetector, ProbeTimeoutDerivesFromTheBase)
{
    auto modbus = std::make_shared<ScriptedProbe>("modbus_tcp", answer(false, 0, "No Modbus response"));
    ProtocolDetector detector(nullptr, {modbus});
    for (const int base : {100, 350, 650, 900})
        detector.detect("10.0.0.5", {openPort(502)}, base, true, {});
    EXPECT_EQ(modbus->timeouts(), QList<int>({200, 200, 500, 750}));
    // Without active probing nothing is sent.
    detector.detect("10.0.0.5", {openPort(502)}, 450, false, {});
    EXPECT_EQ(modbus->timeouts().size(), 4);
}

} // namespace
