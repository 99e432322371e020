#pragma once

#include "discovery_types.h"

#include <QFuture>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class QThreadPool;

// Checks one port of a host; both calls come from several pool threads at once.
class IPortReachability {
public:
    virtual ~IPortReachability() = default;
    virtual bool checkTcp(const QString& host, quint16 port, int timeoutMs, QString* details) = 0;
    virtual bool checkUdp(const QString& host, quint16 port, int timeoutMs, QString* details) = 0;
};

// Checks a list of TCP and UDP ports of one host in parallel.
class PortScanner : public QObject {
    Q_OBJECT

public:
    explicit PortScanner(std::shared_ptr<IPortReachability> reachability, QObject* parent = nullptr);

    static QList<PortTarget> defaultKnownTargets();

    QList<PortScanResult> scan(const QString& host, const QList<PortTarget>& targets, int timeoutMs,
                               int maxConcurrent, std::atomic<bool>* cancel) const;
    QList<QFuture<PortScanResult>> launchScanTasks(const QString& host, const QList<PortTarget>& targets,
                                                   int timeoutMs, QThreadPool* pool,
                                                   std::atomic<bool>* cancel) const;
    QList<PortScanResult> collectScanResults(const QString& host, QList<QFuture<PortScanResult>>* futures) const;
    PortScanResult scanSingle(const QString& host, const PortTarget& target, int timeoutMs,
                              std::atomic<bool>* cancel) const;
    bool shouldCancel(std::atomic<bool>* cancel) const;

private:
    std::shared_ptr<IPortReachability> reachability_;
};
