#include "port_scanner.h"

#include "discovery_logging.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

bool connectOnce(const QString& host, quint16 port, int timeoutMs, QString* errorText)
{
    QTcpSocket socket;
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(timeoutMs)) {
        *errorText = socket.errorString();
        return false;
    }
    socket.disconnectFromHost();
    return true;
}

void setDetails(QString* details, const QString& text)
{
    if (details != nullptr)
        *details = text;
}

class QtPortReachability : public IPortReachability {
public:
    bool checkTcp(const QString& host, quint16 port, int timeoutMs, QString* details) override
    {
        QString errorText;
        if (!connectOnce(host, port, timeoutMs, &errorText)) {
            QThread::msleep(15);
            if (!connectOnce(host, port, timeoutMs, &errorText)) {
                QThread::msleep(15);
                setDetails(details, errorText);
                return false;
            }
        }
        setDetails(details, QStringLiteral("TCP connect succeeded"));
        return true;
    }

    bool checkUdp(const QString& host, quint16 port, int timeoutMs, QString* details) override
    {
        QUdpSocket socket;
        const char probe = 0x00;
        if (socket.writeDatagram(&probe, 1, QHostAddress(host), port) != 1) {
            setDetails(details, socket.errorString());
            return false;
        }
        if (socket.waitForReadyRead(timeoutMs) && socket.hasPendingDatagrams()) {
            setDetails(details, QStringLiteral("UDP response received"));
            return true;
        }
        setDetails(details, QStringLiteral("No UDP response"));
        return false;
    }
};

} // namespace

PortScanner::PortScanner(std::shared_ptr<IPortReachability> reachability, QObject* parent)
    : QObject(parent)
    , reachability_(reachability ? std::move(reachability) : std::make_shared<QtPortReachability>())
{
}

QList<PortTarget> PortScanner::defaultKnownTargets()
{
    using T = DiscoveredService;
    return {
        {502, T::Tcp},   {1502, T::Tcp},  {802, T::Tcp},   {1883, T::Tcp},   {1884, T::Tcp},
        {8883, T::Tcp},  {9001, T::Tcp},  {4840, T::Tcp},  {80, T::Tcp},     {443, T::Tcp},
        {102, T::Tcp},   {44818, T::Tcp}, {47808, T::Udp}, {20000, T::Tcp},
    };
}

QList<PortScanResult> PortScanner::scan(const QString& host, const QList<PortTarget>& targets, int timeoutMs,
                                        int maxConcurrent, std::atomic<bool>* cancel) const
{
    if (targets.isEmpty())
        return {};
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, maxConcurrent));
    QList<QFuture<PortScanResult>> futures = launchScanTasks(host, targets, timeoutMs, &pool, cancel);
    return collectScanResults(host, &futures);
}

QList<QFuture<PortScanResult>> PortScanner::launchScanTasks(const QString& host, const QList<PortTarget>& targets,
                                                            int timeoutMs, QThreadPool* pool,
                                                            std::atomic<bool>* cancel) const
{
    QList<QFuture<PortScanResult>> futures;
    if (pool == nullptr)
        return futures;
    for (const PortTarget& target : targets) {
        if (shouldCancel(cancel))
            break;
        futures.append(QtConcurrent::run(pool, [this, host, target, timeoutMs, cancel] {
            QThread::msleep(5);
            return scanSingle(host, target, timeoutMs, cancel);
        }));
    }
    return futures;
}

QList<PortScanResult> PortScanner::collectScanResults(const QString& host,
                                                      QList<QFuture<PortScanResult>>* futures) const
{
    QList<PortScanResult> results;
    if (futures == nullptr)
        return results;
    for (QFuture<PortScanResult>& future : *futures) {
        const PortScanResult result = future.result();
        if (result.open)
            qCInfo(lcPortScanner) << "Open port detected" << host << result.port
                                  << qPrintable(DiscoveredService::transportToString(result.transport));
        results.append(result);
    }
    return results;
}

PortScanResult PortScanner::scanSingle(const QString& host, const PortTarget& target, int timeoutMs,
                                       std::atomic<bool>* cancel) const
{
    PortScanResult result;
    result.port = target.port;
    result.transport = target.transport;
    if (shouldCancel(cancel)) {
        result.details = QStringLiteral("Cancelled");
        return result;
    }
    QString details;
    result.open = target.transport != DiscoveredService::Tcp
                      ? reachability_->checkUdp(host, target.port, timeoutMs, &details)
                      : reachability_->checkTcp(host, target.port, timeoutMs, &details);
    if (shouldCancel(cancel)) {
        result.open = false;
        result.details = QStringLiteral("Cancelled");
    } else {
        result.details = details;
    }
    return result;
}

bool PortScanner::shouldCancel(std::atomic<bool>* cancel) const
{
    return cancel != nullptr && cancel->load();
}
