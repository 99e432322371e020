#include "protocol_probes.h"

#include "probe_exchange.h"
#include "probe_replies.h"

namespace {

using Judge = ProbeResult (*)(const QByteArray&);

ProbeResult judgeOrFail(const QString& protocol, const ProbeExchange& exchange, Judge judge, const QString& label)
{
    if (exchange.status == ProbeExchange::Ok)
        return judge(exchange.reply);
    ProbeResult result;
    result.protocolName = protocol;
    result.details = describeProbeExchangeFailure(exchange, label);
    return result;
}

// The probes that judge the first read of the answer alone.
ProbeResult probeFirstRead(const QString& protocol, const QString& host, quint16 port, int timeoutMs,
                           const QByteArray& request, Judge judge, const QString& label)
{
    return judgeOrFail(protocol, exchangeFirstRead(host, port, request, timeoutMs), judge, label);
}

// A RegisterSession answer: the encapsulation header and 4 bytes of data.
constexpr int kEncapsulationHeaderBytes = 24;
// TPKT (4) and the COTP length, type and first reference byte.
constexpr int kIsoMinimumReplyBytes = 7;
// The controller's CPU sits in slot 2 or slot 1 depending on its family.
const quint8 kCalledTsaps[] = {0x02, 0x01};

} // namespace

NamedProbe::NamedProbe(QString protocolName, QList<quint16> defaultPorts)
    : name_(std::move(protocolName))
    , ports_(std::move(defaultPorts))
{
}

QString NamedProbe::protocolName() const
{
    return name_;
}

QList<quint16> NamedProbe::defaultPorts() const
{
    return ports_;
}

EthernetIpProbe::EthernetIpProbe() : NamedProbe(QStringLiteral("ethernet_ip"), {44818}) {}

ProbeResult EthernetIpProbe::probe(const QString& host, quint16 port, int timeoutMs)
{
    const ProbeExchange exchange = exchangeProbePayload(host, port, ProbeReplies::ethernetIpRegisterSession(),
                                                        kEncapsulationHeaderBytes + 4, timeoutMs);
    return judgeOrFail(protocolName(), exchange, ProbeReplies::judgeEthernetIp, QStringLiteral("EtherNet/IP"));
}

HttpProbe::HttpProbe() : NamedProbe(QStringLiteral("http"), {80, 8080}) {}

ProbeResult HttpProbe::probe(const QString& host, quint16 port, int timeoutMs)
{
    return probeFirstRead(protocolName(), host, port, timeoutMs, ProbeReplies::httpHead(), ProbeReplies::judgeHttp,
                          QStringLiteral("HTTP"));
}

ModbusTcpProbe::ModbusTcpProbe() : NamedProbe(QStringLiteral("modbus_tcp"), {502, 1502}) {}

ProbeResult ModbusTcpProbe::probe(const QString& host, quint16 port, int timeoutMs)
{
    return probeFirstRead(protocolName(), host, port, timeoutMs, ProbeReplies::modbusReadHoldingRegister(),
                          ProbeReplies::judgeModbus, QStringLiteral("Modbus"));
}

MqttProbe::MqttProbe() : NamedProbe(QStringLiteral("mqtt"), {1883, 1884, 9001}) {}

ProbeResult MqttProbe::probe(const QString& host, quint16 port, int timeoutMs)
{
    return probeFirstRead(protocolName(), host, port, timeoutMs, ProbeReplies::mqttConnect(), ProbeReplies::judgeMqtt,
                          QStringLiteral("MQTT"));
}

OpcUaProbe::OpcUaProbe() : NamedProbe(QStringLiteral("opc_ua"), {4840}) {}

ProbeResult OpcUaProbe::probe(const QString& host, quint16 port, int timeoutMs)
{
    return probeFirstRead(protocolName(), host, port, timeoutMs, ProbeReplies::opcUaHello(), ProbeReplies::judgeOpcUa,
                          QStringLiteral("OPC UA"));
}

S7Probe::S7Probe() : NamedProbe(QStringLiteral("s7"), {102}) {}

ProbeResult S7Probe::probe(const QString& host, quint16 port, int timeoutMs)
{
    // One connection per called TSAP; a wrong-shape answer is kept when the
    // second attempt only fails.
    ProbeResult result;
    result.protocolName = protocolName();
    for (const quint8 tsap : kCalledTsaps) {
        const ProbeExchange exchange = exchangeProbePayload(host, port, ProbeReplies::isoConnectionRequest(tsap),
                                                            kIsoMinimumReplyBytes, timeoutMs);
        if (exchange.status == ProbeExchange::ConnectFailed) {
            result.details = exchange.errorText;
            return result;
        }
        if (exchange.status != ProbeExchange::Ok) {
            result.details = describeProbeExchangeFailure(exchange, QStringLiteral("ISO-on-TCP"));
            continue;
        }
        const ProbeResult judged = ProbeReplies::judgeIsoConnectionConfirm(exchange.reply);
        result.confidence = judged.confidence;
        result.details = judged.details;
        if (judged.confirmed) {
            result.confirmed = true;
            return result;
        }
    }
    return result;
}
