#include "probe_replies.h"

#include <QtEndian>

namespace ProbeReplies {
namespace {

constexpr quint16 kRegisterSession = 0x0065;
constexpr quint8 kMqttConnack = 0x20;
constexpr char kProbeClientId[] = "korvane-probe";

ProbeResult judged(const char* protocol, bool confirmed, double confirmedConfidence, double wrongShapeConfidence,
                   const char* confirmedText, const char* wrongShapeText)
{
    ProbeResult result;
    result.protocolName = QString::fromLatin1(protocol);
    result.confirmed = confirmed;
    result.confidence = confirmed ? confirmedConfidence : wrongShapeConfidence;
    result.details = QString::fromLatin1(confirmed ? confirmedText : wrongShapeText);
    return result;
}

quint8 byteAt(const QByteArray& bytes, qsizetype offset)
{
    return static_cast<quint8>(bytes.at(offset));
}

void appendLe32(QByteArray* bytes, quint32 value)
{
    char field[4];
    qToLittleEndian(value, field);
    bytes->append(field, 4);
}

} // namespace

QByteArray ethernetIpRegisterSession()
{
    QByteArray request = QByteArray::fromHex("65000400");
    request.append(20, '\0');
    request.append(QByteArray::fromHex("01000000"));
    return request;
}

QByteArray httpHead()
{
    return QByteArrayLiteral("HEAD / HTTP/1.0\r\nHost: probe\r\n\r\n");
}

QByteArray modbusReadHoldingRegister()
{
    return QByteArray::fromHex("000100000006010300000001");
}

QByteArray mqttConnect()
{
    const QByteArray clientId(kProbeClientId);
    QByteArray packet;
    packet.append(char(0x10));
    packet.append(static_cast<char>(12 + clientId.size()));
    packet.append(QByteArray::fromHex("00044d515454"));  // protocol name "MQTT"
    packet.append(char(0x04));                          // level 4 (3.1.1)
    packet.append(char(0x02));                          // clean session
    packet.append(QByteArray::fromHex("000a"));         // keep-alive 10 s
    packet.append(char(0x00));
    packet.append(static_cast<char>(clientId.size()));
    packet.append(clientId);
    return packet;
}

QByteArray opcUaHello()
{
    QByteArray hello("HELF");
    for (const quint32 field : {32u, 0u, 65535u, 65535u, 0u, 0u, 0u})
        appendLe32(&hello, field);
    return hello;
}

QByteArray isoConnectionRequest(quint8 calledTsapLow)
{
    QByteArray request = QByteArray::fromHex("0300001611e00000000100c0010ac1020100c20201");
    request.append(static_cast<char>(calledTsapLow));
    return request;
}

ProbeResult judgeEthernetIp(const QByteArray& reply)
{
    bool confirmed = false;
    if (reply.size() >= 12) {
        const uchar* bytes = reinterpret_cast<const uchar*>(reply.constData());
        confirmed = qFromLittleEndian<quint16>(bytes) == kRegisterSession &&
                    qFromLittleEndian<quint16>(bytes + 2) >= 4 && qFromLittleEndian<quint32>(bytes + 4) != 0 &&
                    qFromLittleEndian<quint32>(bytes + 8) == 0;
    }
    return judged("ethernet_ip", confirmed, 0.99, 0.35, "Valid EtherNet/IP RegisterSession response",
                  "Unexpected EtherNet/IP encapsulation response");
}

ProbeResult judgeHttp(const QByteArray& reply)
{
    return judged("http", reply.startsWith("HTTP/"), 0.9, 0.3, "HTTP response banner detected",
                  "Unexpected response");
}

ProbeResult judgeModbus(const QByteArray& reply)
{
    // The transaction id echoed is enough: an exception answer speaks Modbus too.
    const bool confirmed = reply.size() >= 9 && byteAt(reply, 0) == 0x00 && byteAt(reply, 1) == 0x01;
    return judged("modbus_tcp", confirmed, 0.95, 0.35, "Valid Modbus TCP response", "Unexpected Modbus response");
}

ProbeResult judgeMqtt(const QByteArray& reply)
{
    // A broker that refuses the client still answers with a CONNACK.
    const bool confirmed = reply.size() >= 4 && byteAt(reply, 0) == kMqttConnack;
    return judged("mqtt", confirmed, 0.95, 0.35, "Valid MQTT CONNACK response", "Unexpected MQTT response");
}

ProbeResult judgeOpcUa(const QByteArray& reply)
{
    // A server that rejects the Hello with ERR still speaks the protocol.
    const bool confirmed = reply.startsWith("ACK") || reply.startsWith("ERR");
    return judged("opc_ua", confirmed, 0.9, 0.35, "OPC UA handshake response", "Unexpected OPC UA response");
}

ProbeResult judgeIsoConnectionConfirm(const QByteArray& reply)
{
    const bool confirmed = reply.size() >= 6 && byteAt(reply, 0) == 0x03 && (byteAt(reply, 5) & 0xF0) == 0xD0;
    return judged("s7", confirmed, 0.95, 0.35, "Valid ISO-on-TCP connection confirm",
                  "Unexpected ISO-on-TCP response");
}

} // namespace ProbeReplies
