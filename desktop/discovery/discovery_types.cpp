#include "discovery_types.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

// Limit added to the accepted prefixes: a shorter prefix would either be
// sampled so thinly that the scan says nothing, or take hours.
constexpr int kShortestPrefix = 16;

bool fail(QString* error, const QString& message)
{
    if (error != nullptr)
        *error = message;
    return false;
}

} // namespace

bool DiscoveryConfig::isValid(QString* error) const
{
    static const QRegularExpression dottedQuad(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)\\.(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)\\."
        "(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)\\.(25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)$"));

    const QString subnet = subnetRange.trimmed();
    if (subnet.isEmpty())
        return fail(error, QStringLiteral("subnetRange must not be empty"));
    const QStringList parts = subnet.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 2 || !dottedQuad.match(parts.at(0)).hasMatch())
        return fail(error, QStringLiteral("subnetRange must be IPv4 CIDR, for example 192.168.1.0/24"));
    bool numeric = false;
    const int prefix = parts.at(1).toInt(&numeric, 10);
    if (!numeric || prefix < 1 || prefix > 30)
        return fail(error, QStringLiteral("subnetRange CIDR prefix must be within [1, 30]"));
    if (prefix < kShortestPrefix)
        return fail(error, QStringLiteral("subnetRange must not hold more than 65534 hosts (prefix /16 or longer)"));
    if (timeoutMs < 100 || timeoutMs > 10000)
        return fail(error, QStringLiteral("timeoutMs must be within [100, 10000]"));
    if (maxConcurrentRequests < 1 || maxConcurrentRequests > 256)
        return fail(error, QStringLiteral("maxConcurrentRequests must be within [1, 256]"));
    return true;
}

QJsonObject DiscoveredService::toJsonObject() const
{
    return QJsonObject{
        {QStringLiteral("port"), static_cast<int>(port)},
        {QStringLiteral("transport"), transportToString(transport)},
        {QStringLiteral("protocolName"), protocolName},
        {QStringLiteral("confidence"), confidence},
        {QStringLiteral("detectionMethod"), detectionMethodToString(detectionMethod)},
        {QStringLiteral("details"), details},
    };
}

QString DiscoveredService::transportToString(Transport transport)
{
    return transport == Tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
}

QString DiscoveredService::detectionMethodToString(DetectionMethod method)
{
    switch (method) {
    case PortInference:
        return QStringLiteral("port_inference");
    case Banner:
        return QStringLiteral("banner");
    case ActiveProbe:
        return QStringLiteral("active_probe");
    case PassiveObservation:
        return QStringLiteral("passive_observation");
    }
    return QStringLiteral("unknown");
}

QJsonObject DiscoveredDevice::toJsonObject() const
{
    QJsonArray serviceArray;
    for (const DiscoveredService& service : services)
        serviceArray.append(service.toJsonObject());
    return QJsonObject{
        {QStringLiteral("ipAddress"), ipAddress},
        {QStringLiteral("hostname"), hostname},
        {QStringLiteral("macAddress"), macAddress},
        {QStringLiteral("vendor"), vendor},
        {QStringLiteral("services"), serviceArray},
    };
}
