#include "discovery/discovery_results.h"

#include "models/connection_type.h"
#include "ethernet_ip_config.h"
#include "protocol_if.h"
#include "s7_config.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

namespace discovery_results {

QString MapDetectedProtocolToType(const QString& detectedKey)
{
    static const QHash<QString, ProtocolType> kTypes{
        {QStringLiteral("modbus_tcp"), ProtocolType::ModbusTcpClient},
        {QStringLiteral("mqtt"), ProtocolType::Mqtt},
        {QStringLiteral("opc_ua"), ProtocolType::OpcUaClient},
        {QStringLiteral("http"), ProtocolType::RestApiClient},
        {QStringLiteral("ethernet_ip"), ProtocolType::EthernetIpScanner},
        {QStringLiteral("s7"), ProtocolType::S7Client}};
    const auto found = kTypes.constFind(detectedKey.trimmed().toLower());
    return found == kTypes.constEnd() ? QString() : ProtocolIf::TypeRegistry().value(found.value());
}

QVariantList ConvertDiscoveryResultsToUiList(const QList<DiscoveredDevice>& devices,
                                            const std::function<QStringList(const QString&)>& available)
{
    QVariantList rows;
    QSet<QString> seen;
    QHash<QString, bool> supportedByConnection;
    for (const DiscoveredDevice& device : devices) {
        for (const DiscoveredService& service : device.services) {
            const QString key = service.protocolName.trimmed().toLower();
            if (key.isEmpty() || key == QLatin1String("unknown") || key == QLatin1String("https"))
                continue;
            const QString id = QStringLiteral("%1|%2|%3").arg(device.ipAddress, key).arg(service.port);
            if (seen.contains(id))
                continue;
            seen.insert(id);
            const QString type = MapDetectedProtocolToType(key);
            QString connectionType;
            bool supported = false;
            if (!type.isEmpty()) {
                connectionType = ConnectionTypeForProtocolType(ProtocolIf::GetProtocolTypeFromString(type));
                const QString cacheKey = connectionType + QLatin1Char('|') + type;
                auto cached = supportedByConnection.constFind(cacheKey);
                if (cached == supportedByConnection.constEnd())
                    cached = supportedByConnection.insert(cacheKey, available(connectionType).contains(type));
                supported = cached.value();
            }
            const QString typePart =
                Protocols::NormalizeProtocolTypeName(type.isEmpty() ? key : type).toLower().replace('_', '-');
            const QString address = device.ipAddress;
            rows.append(QVariantMap{
                {QStringLiteral("id"), id},
                {QStringLiteral("ipAddress"), address},
                {QStringLiteral("hostname"), device.hostname},
                {QStringLiteral("port"), int(service.port)},
                {QStringLiteral("protocolName"), key},
                // What the wizard calls it; a service no type speaks keeps its key.
                {QStringLiteral("protocolLabel"), type.isEmpty() ? key : type},
                {QStringLiteral("protocolType"), type},
                {QStringLiteral("supported"), supported},
                {QStringLiteral("connectionType"), connectionType},
                {QStringLiteral("confidence"), service.confidence},
                {QStringLiteral("details"), service.details},
                {QStringLiteral("suggestedName"),
                 QStringLiteral("%1-%2-%3").arg(typePart, QString(address).replace('.', '-')).arg(service.port)}});
        }
    }
    return rows;
}

QVariantMap BuildConfigForDetectedProtocol(const QString& protocolType, const QString& address, int port,
                                           const QString& name)
{
    QVariantMap config{{QStringLiteral("name"), name}};
    const ProtocolType type = ProtocolIf::GetProtocolTypeFromString(protocolType);
    switch (type) {
    case ProtocolType::ModbusTcpClient:
        config.insert({{QStringLiteral("Ip"), address}, {QStringLiteral("Port"), port}, {QStringLiteral("id"), 1},
                       {QStringLiteral("PollingTime"), 1000}});
        return config;
    case ProtocolType::Mqtt:
        config.insert({{QStringLiteral("Ip"), address}, {QStringLiteral("Port"), port}, {QStringLiteral("id"), name}});
        return config;
    case ProtocolType::OpcUaClient:
        config.insert({{QStringLiteral("Ip"), QStringLiteral("opc.tcp://%1:%2").arg(address).arg(port)},
                       {QStringLiteral("SecurityPolicy"), QStringLiteral("None")},
                       {QStringLiteral("SecurityMode"), QStringLiteral("None")},
                       {QStringLiteral("AuthType"), QStringLiteral("Anonymous")},
                       {QStringLiteral("Timeout"), 60000}});
        return config;
    case ProtocolType::RestApiClient:
        config.insert({{QStringLiteral("Ip"), QStringLiteral("%1://%2:%3")
                                                  .arg(port == 443 ? QStringLiteral("https") : QStringLiteral("http"),
                                                       address)
                                                  .arg(port)},
                       {QStringLiteral("Timeout"), 60000},
                       {QStringLiteral("AuthType"), QStringLiteral("None")},
                       {QStringLiteral("AuthEndpoint"), QStringLiteral("/signin/email-password")},
                       {QStringLiteral("RefreshEndpoint"), QStringLiteral("/token")}});
        return config;
    case ProtocolType::EthernetIpScanner:
        config.insert(EthernetIpConfig::DefaultConfig(type));
        break;
    case ProtocolType::S7Client:
        config.insert(S7Config::DefaultConfig(type));
        break;
    default: return {};
    }
    config.insert(QStringLiteral("Ip"), address);
    config.insert(QStringLiteral("Port"), port);
    return config;
}

QString AddressProblem(const QString& address)
{
    static const QRegularExpression kDotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    QHostAddress parsed;
    if (kDotted.match(address).hasMatch() && parsed.setAddress(address) &&
        parsed.protocol() == QAbstractSocket::IPv4Protocol)
        return QString();
    return QCoreApplication::translate("ViewModel", "'%1' is not an IPv4 address.").arg(address);
}

}  // namespace discovery_results
