#pragma once

#include "protocol_data.h"

#include <QString>

// The group the connection wizard offers a protocol type under: "Industrial",
// "Iot", or "Undefined" for the unknown type and numbers past the last one.
inline QString ConnectionTypeForProtocolType(ProtocolType type)
{
    switch (type) {
    case ProtocolType::Mqtt:
    case ProtocolType::MqttBroker:
    case ProtocolType::SocketTcpIp:
    case ProtocolType::RestApiClient:
    case ProtocolType::SqlDatabase: return QStringLiteral("Iot");
    case ProtocolType::Unknown: return QStringLiteral("Undefined");
    default:
        return static_cast<int>(type) <= static_cast<int>(ProtocolType::S7Server) ? QStringLiteral("Industrial")
                                                                                 : QStringLiteral("Undefined");
    }
}
