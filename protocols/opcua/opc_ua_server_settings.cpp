#include "opc_ua_server_settings.h"

#include <algorithm>

namespace OpcUaServerSettings {

namespace {

const QString kIp = QStringLiteral("Ip");
const QString kPort = QStringLiteral("Port");
const QString kNamespaceUri = QStringLiteral("NamespaceUri");
const QString kIterateInterval = QStringLiteral("ServerIterateIntervalMs");

const QString kDefaultIp = QStringLiteral("0.0.0.0");
constexpr int kDefaultPort = 4840;
const QString kDefaultNamespaceUri = QStringLiteral("urn:korvane:opcua:server");
constexpr int kDefaultIterateIntervalMs = 25;

int ReadClamped(const QMap<QString, QVariant>& custom, const QString& key, int fallback, int minimum, int maximum)
{
    return std::clamp(custom.value(key, fallback).toInt(), minimum, maximum);
}

bool IsAllInterfaces(const QString& host)
{
    return host == QLatin1String("0.0.0.0") || host == QLatin1String("::") || host == QLatin1String("*");
}

}  // namespace

QMap<QString, QVariant> Defaults()
{
    return {{kIp, kDefaultIp},
            {kPort, kDefaultPort},
            {kNamespaceUri, kDefaultNamespaceUri},
            {kIterateInterval, kDefaultIterateIntervalMs}};
}

Settings Read(const QMap<QString, QVariant>& custom)
{
    Settings settings;
    settings.port = static_cast<quint16>(ReadClamped(custom, kPort, kDefaultPort, 1, 65535));
    settings.iterateIntervalMs = ReadClamped(custom, kIterateInterval, kDefaultIterateIntervalMs, 1, 1000);

    QString host = custom.value(kIp, kDefaultIp).toString().trimmed();
    if (IsAllInterfaces(host))
        host.clear();
    const bool bracketed = host.startsWith(QLatin1Char('[')) || host.endsWith(QLatin1Char(']'));
    const QString urlHost = host.contains(QLatin1Char(':')) && !bracketed ? QStringLiteral("[%1]").arg(host) : host;
    settings.serverUrl = QStringLiteral("opc.tcp://%1:%2").arg(urlHost).arg(settings.port);
    // The socket layer takes an IPv6 address without the brackets the URL needs.
    settings.bindHost = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) ? host.mid(1, host.size() - 2)
                                                                                            : host;

    settings.namespaceUri = custom.value(kNamespaceUri, kDefaultNamespaceUri).toString().trimmed();
    if (settings.namespaceUri.isEmpty())
        settings.namespaceUri = kDefaultNamespaceUri;
    return settings;
}

QString ApplicationName(const QString& protocol_name)
{
    const QString name = protocol_name.trimmed();
    return name.isEmpty() ? QStringLiteral("Korvane OPC UA Server") : name;
}

}  // namespace OpcUaServerSettings
