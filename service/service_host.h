#pragma once

#include <QObject>
#include <QString>

namespace service {

// What the service tells a supervising service manager about its life.
// Reports are fire-and-forget: a service without a manager behaves the same.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // Start-up goes on; allow this many more milliseconds.
    virtual void ReportStarting(int milliseconds) = 0;
    // The service is ready; status is the current status text.
    virtual void ReportRunning(const QString& status) = 0;
    // The service is stopping; allow this many more milliseconds.
    virtual void ReportStopping(int milliseconds) = 0;
    virtual void ReportStopped(int exitCode) = 0;
    virtual void ReportStatus(const QString& status) = 0;
};

}  // namespace service

// Lets qobject_cast find the interface on a host that is also a QObject.
Q_DECLARE_INTERFACE(service::ServiceHost, "ServiceHost")
