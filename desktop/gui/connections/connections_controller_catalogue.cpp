#include "connections/connections_controller.h"

#include "form_schema_reader.h"
#include "models/connection_type.h"
#include "models/protocol_model.h"
#include "protocol_if.h"

namespace {

QStringList RegisteredProtocolTypeNames()
{
    return ProtocolIf::TypeRegistry().values();
}

}  // namespace

QStringList ConnectionsController::getProtocolsForConnectionType(const QString& type) const
{
    QStringList names;
    for (const QString& name : RegisteredProtocolTypeNames()) {
        if (ConnectionTypeForProtocolType(ProtocolIf::GetProtocolTypeFromString(name)) == type)
            names.append(name);
    }
    return names;
}

QStringList ConnectionsController::getAvailableProtocols(const QString& type) const
{
    QStringList names = getProtocolsForConnectionType(type);
    names.removeIf([](const QString& name) { return Protocols::NormalizeProtocolTypeName(name).isEmpty(); });
    return names;
}

bool ConnectionsController::protocolSupportsTags(const QString& protocol_type) const
{
    const ProtocolType type = ProtocolIf::GetProtocolTypeFromString(protocol_type);
    return type != ProtocolType::Unknown && type != ProtocolType::MqttBroker;
}

QStringList ConnectionsController::getProtocolTags(const QString& protocol_name) const
{
    return rows.GetProtocolTags(protocol_name.trimmed());
}

QVariantMap ConnectionsController::getProtocolFormConfig(const QString& protocol_type) const
{
    return forms::ReadProtocolFormConfig(protocol_type);
}

QString ConnectionsController::getIconForProtocol(const QString& type) const
{
    switch (ProtocolIf::GetProtocolTypeFromString(type)) {
    case ProtocolType::ModbusTcpServer:
    case ProtocolType::ModbusTcpClient:
    case ProtocolType::ModbusRtuClient:
    case ProtocolType::ModbusRtuServer: return QStringLiteral("qrc:/images/images/modbus.png");
    case ProtocolType::Mqtt:
    case ProtocolType::MqttBroker: return QStringLiteral("qrc:/images/images/mqtt.png");
    case ProtocolType::SocketTcpIp: return QStringLiteral("qrc:/images/images/tcp_ip.png");
    case ProtocolType::Serial: return QStringLiteral("qrc:/images/images/serial.png");
    case ProtocolType::OpcUaClient:
    case ProtocolType::OpcUaServer: return QStringLiteral("qrc:/images/images/opc_ua.png");
    case ProtocolType::RestApiClient: return QStringLiteral("qrc:/images/images/rest_api.png");
    case ProtocolType::SqlDatabase: return QStringLiteral("qrc:/images/images/sql_database.png");
    case ProtocolType::EthernetIpScanner:
    case ProtocolType::EthernetIpAdapter: return QStringLiteral("qrc:/images/images/ethernet_ip.png");
    case ProtocolType::S7Client:
    case ProtocolType::S7Server: return QStringLiteral("qrc:/images/images/s7.png");
    case ProtocolType::Unknown: break;
    }
    return QString();
}
