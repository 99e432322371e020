#include "discovery/discovery_run.h"

#include "network_scanner.h"
#include "port_scanner.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkInterface>

#include <bit>

namespace {

const QString kSubnetErrors = QStringLiteral("subnetErrors");
const QString kStartedAt = QStringLiteral("startedAtMs");

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

DiscoveryRun::DiscoveryRun(Engine engine, QObject* parent) : QObject(parent), engine(std::move(engine)) {}

DiscoveryConfig DiscoveryRun::BuildDiscoveryConfigForMode(const QString& subnet, const QString& mode)
{
    DiscoveryConfig config;
    config.subnetRange = subnet;
    config.enabledProtocols = {QStringLiteral("modbus_tcp"), QStringLiteral("mqtt"),   QStringLiteral("mqtt_tls"),
                               QStringLiteral("opc_ua"),     QStringLiteral("http"), QStringLiteral("modbus_tcp_tls")};
    if (mode == QLatin1String("standard")) {
        config.scanMode = DiscoveryConfig::Standard;
        config.timeoutMs = 650;
        config.maxConcurrentRequests = 20;
        config.enableActiveProbing = true;
    } else if (mode == QLatin1String("deep")) {
        config.scanMode = DiscoveryConfig::Deep;
        config.timeoutMs = 900;
        config.maxConcurrentRequests = 28;
        config.enableActiveProbing = true;
    } else {
        config.scanMode = DiscoveryConfig::Safe;
        config.timeoutMs = 450;
        config.maxConcurrentRequests = 12;
        config.enableActiveProbing = false;
    }
    return config;
}

QString DiscoveryRun::FriendlyDiscoveryStageText(const QString& step)
{
    const QString text = step.trimmed().toLower();
    if (text.contains(QLatin1String("starting")))
        return QObject::tr("Rolling out the radar cart...");
    if (text.contains(QLatin1String("discovering")))
        return QObject::tr("Knocking on neighborhood doors...");
    if (text.contains(QLatin1String("scanning")))
        return QObject::tr("Reading mailbox labels on the street...");
    if (text.contains(QLatin1String("completed")))
        return QObject::tr("Treasure map complete.");
    if (text.contains(QLatin1String("no devices")))
        return QObject::tr("Quiet street today. No devices waved back.");
    return QObject::tr("Following breadcrumbs through the network...");
}

QStringList DiscoveryRun::CollectAuthorizedLocalSubnets()
{
    QStringList subnets;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol ||
                entry.netmask().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 mask = entry.netmask().toIPv4Address();
            const int prefix = std::popcount(mask);
            if (mask == 0 || prefix < 1 || prefix > 30)
                continue;
            const QString subnet =
                QStringLiteral("%1/%2").arg(QHostAddress(entry.ip().toIPv4Address() & mask).toString()).arg(prefix);
            if (!subnets.contains(subnet))
                subnets.append(subnet);
        }
    }
    return subnets;
}

int DiscoveryRun::GlobalProtocolDiscoveryProgress(int subnetPercent) const
{
    const int q = std::clamp(subnetPercent, 0, 100);
    const int n = subnetTotal;
    if (n <= 1)
        return q;
    const int finished = std::max(0, std::min(n - 1, n - 1 - static_cast<int>(pendingSubnets.size())));
    return std::min(100, (q + 100 * finished) / n);
}

void DiscoveryRun::Start(const QString& requestedMode)
{
    if (running)
        return;
    const QStringList subnets = engine.subnets();
    if (subnets.isEmpty()) {
        emit failed(tr("No authorized local IPv4 subnet found."));
        return;
    }
    QString mode = requestedMode.trimmed().toLower();
    if (mode.isEmpty())
        mode = QStringLiteral("safe");
    const DiscoveryConfig first = BuildDiscoveryConfigForMode(subnets.first(), mode);
    qint64 candidates = 0;
    for (const QString& subnet : subnets)
        candidates += NetworkScanner::enumerateHosts(subnet, first.scanMode).size();
    diagnostics = {{QStringLiteral("subnets"), subnets},
                   {QStringLiteral("subnetsCount"), qint64(subnets.size())},
                   {QStringLiteral("scanMode"), mode},
                   {kStartedAt, Now()},
                   {QStringLiteral("targetPorts"), qint64(PortScanner::defaultKnownTargets().size())},
                   {QStringLiteral("timeoutMs"), first.timeoutMs},
                   {QStringLiteral("maxConcurrentRequests"), first.maxConcurrentRequests},
                   {QStringLiteral("candidateHosts"), int(candidates)}};
    scanMode = mode;
    pendingSubnets = subnets;
    subnetTotal = static_cast<int>(subnets.size());
    devices.clear();
    cancelRequested = false;
    running = true;
    emit runningChanged(true);
    emit progressChanged(0, FriendlyDiscoveryStageText(QStringLiteral("starting")));
    StartNextSubnet();
}

void DiscoveryRun::Cancel()
{
    cancelRequested = true;
    if (engine.cancel)
        engine.cancel();
}

void DiscoveryRun::StartNextSubnet()
{
    if (!engine.start) {
        Fail(tr("Discovery manager is unavailable."));
        return;
    }
    if (pendingSubnets.isEmpty()) {
        Finalize(devices);
        return;
    }
    const QString subnet = pendingSubnets.takeFirst();
    diagnostics.insert(QStringLiteral("currentSubnet"), subnet);
    // A refused configuration or a busy engine fails inside this call.
    engine.start(BuildDiscoveryConfigForMode(subnet, scanMode));
}

void DiscoveryRun::OnProgress(int percent, const QString& step)
{
    if (running)
        emit progressChanged(GlobalProtocolDiscoveryProgress(percent), FriendlyDiscoveryStageText(step));
}

void DiscoveryRun::OnCompleted(const QList<DiscoveredDevice>& found)
{
    if (!running)
        return;
    devices.append(found);
    if (cancelRequested)
        Fail(tr("Discovery cancelled"));
    else if (!pendingSubnets.isEmpty())
        StartNextSubnet();
    else
        Finalize(devices);
}

void DiscoveryRun::OnFailed(const QString& error)
{
    if (!running)
        return;
    if (cancelRequested) {
        Fail(tr("Discovery cancelled"));
        return;
    }
    QVariantList errors = diagnostics.value(kSubnetErrors).toList();
    errors.append(QVariantMap{{QStringLiteral("subnet"), diagnostics.value(QStringLiteral("currentSubnet")).toString()},
                              {QStringLiteral("error"), error}});
    diagnostics.insert(kSubnetErrors, errors);
    if (!pendingSubnets.isEmpty()) {
        StartNextSubnet();
    } else if (!devices.isEmpty()) {
        diagnostics.insert(QStringLiteral("error"), error);
        Finalize(devices);
    } else {
        Fail(error);
    }
}

void DiscoveryRun::EndRun()
{
    pendingSubnets.clear();
    subnetTotal = 0;
    scanMode.clear();
    cancelRequested = false;
    running = false;
    emit runningChanged(false);
}

void DiscoveryRun::Fail(const QString& error)
{
    const qint64 started = diagnostics.value(kStartedAt).toLongLong();
    if (started >= 1)
        diagnostics.insert(QStringLiteral("durationMs"), Now() - started);
    diagnostics.insert(QStringLiteral("error"), error);
    devices.clear();
    EndRun();
    emit failed(error);
}

void DiscoveryRun::Finalize(const QList<DiscoveredDevice>& found)
{
    const qint64 started = diagnostics.value(kStartedAt).toLongLong();
    diagnostics.insert(QStringLiteral("durationMs"), started >= 1 ? Now() - started : qint64(0));
    int services = 0;
    for (const DiscoveredDevice& device : found)
        services += static_cast<int>(device.services.size());
    diagnostics.insert(QStringLiteral("devicesFound"), qint64(found.size()));
    diagnostics.insert(QStringLiteral("servicesFound"), services);
    const QList<DiscoveredDevice> result = found;
    EndRun();
    emit finished(result);
    devices.clear();
}
