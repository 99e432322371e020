#pragma once

#include "reconnect_backoff.h"
#include "service_host.h"
#include "service_options.h"

#include <QObject>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace runtime {
class RuntimeController;
class RuntimeLock;
}  // namespace runtime
namespace ipc {
class ServiceServer;
}

namespace service {

// The background service's top object: brings the service up in a fixed
// order, restores the account session with back-off while the account
// service is away, loads the configuration once, and stops in named steps.
// A stop asked for while a session attempt, an IPC request or a synchronous
// account request is running waits until that work is done, so nothing is
// destroyed under a call still on the stack.
class ServiceApplication : public QObject {
    Q_OBJECT

public:
    ServiceApplication(ServiceOptions options, ServiceHost* host, QObject* parent = nullptr);
    ~ServiceApplication() override;

    bool Start(QString* error);

    static bool SignOutSavedSession(const ServiceOptions& options, QString* error);
    static bool SignOutSettingsSession(const QString& settingsFile, QString* error);
    static bool SignOut(std::unique_ptr<QSettings> settings, std::shared_ptr<CredentialStore> store, QString* error);

public slots:
    void Stop();

signals:
    void finished(int exit_code);

private:
    void AttemptSession();
    void RunSessionAttempt();
    void ScheduleSessionRetry();
    void LoadConfiguration();
    // A session that follows a sign-out runs the protocols again, as a
    // start of the service would; any other session loads the
    // configuration once.
    void OnSessionEstablished();
    bool MustDeferStop() const;
    void RunDeferredStop();
    void SetStatus(const QString& status);
    void ConfigureChildProcessPolicy() const;

    ServiceOptions options;
    ServiceHost* host;
    std::unique_ptr<runtime::RuntimeLock> runtimeLock;
    std::unique_ptr<runtime::RuntimeController> controller;
    std::unique_ptr<ipc::ServiceServer> server;
    QTimer sessionRetryTimer;
    // Hands freed heap back some seconds after the last configuration
    // change, so that a burst of saves pays for it once and none of them
    // waits for it.
    QTimer heapTrimTimer;
    Protocols::ReconnectBackoff sessionBackoff;
    int sessionAttempts = 0;
    bool configurationLoaded = false;
    // A sign-out disconnected every protocol; the next session connects them.
    bool protocolsStoppedBySignOut = false;
    bool stopping = false;
    bool sessionAttemptInProgress = false;
    bool stopDeferred = false;
};

// Logs a service-level failure under protocol "Service", type "SERVICE".
void LogServiceError(const QString& message, const QString& details);

}  // namespace service
