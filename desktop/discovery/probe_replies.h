#pragma once

#include "discovery_types.h"

#include <QByteArray>

// The requests the probes send and how each judges the answer it read. The
// result names the protocol, says whether the answer confirms it, and gives
// the confidence and the evidence; outside bytes of any length are accepted.
namespace ProbeReplies {

QByteArray ethernetIpRegisterSession();
QByteArray httpHead();
QByteArray modbusReadHoldingRegister();
QByteArray mqttConnect();
QByteArray opcUaHello();
QByteArray isoConnectionRequest(quint8 calledTsapLow);

ProbeResult judgeEthernetIp(const QByteArray& reply);
ProbeResult judgeHttp(const QByteArray& reply);
ProbeResult judgeModbus(const QByteArray& reply);
ProbeResult judgeMqtt(const QByteArray& reply);
ProbeResult judgeOpcUa(const QByteArray& reply);
ProbeResult judgeIsoConnectionConfirm(const QByteArray& reply);

} // namespace ProbeReplies
