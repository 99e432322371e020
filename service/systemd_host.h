#pragma once

#include "service_host.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace service {

// Reports to systemd through the datagram socket named by NOTIFY_SOCKET, with a
// keep-alive at half the WATCHDOG_USEC period once the service is ready.
class SystemdHost : public QObject, public ServiceHost {
    Q_OBJECT
    Q_INTERFACES(service::ServiceHost)

public:
    explicit SystemdHost(QObject* parent = nullptr);

    void ReportStarting(int milliseconds) override;
    void ReportRunning(const QString& status) override;
    void ReportStopping(int milliseconds) override;
    void ReportStopped(int exitCode) override;
    void ReportStatus(const QString& status) override;

    // One datagram to the notification socket; false when nothing was sent.
    bool Notify(const QByteArray& message) const;

    // The keep-alive period in milliseconds; 0 when there is none.
    int WatchdogIntervalMs() const { return watchdogTimer.interval(); }
    bool WatchdogActive() const { return watchdogTimer.isActive(); }

private:
    QString socketPath;
    QTimer watchdogTimer;
};

}  // namespace service
