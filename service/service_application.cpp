#include "service_application.h"

#include "auth_handler.h"
#include "environment_config.h"
#include "freed_heap.h"
#include "log_manager.h"
#include "machine_credential_store.h"
#include "private_files.h"
#include "process_policy.h"
#include "runtime_controller.h"
#include "runtime_lock.h"
#include "secret_fields.h"
#include "service_server.h"
#include "startup_trace.h"
#include "system_ca_certificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator64>
#include <QTimer>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace service {
namespace {

constexpr int kStartingExtensionMs = 30000;
constexpr int kStopExtensionExtraMs = 5000;
constexpr int kMaxBackoffExponent = 16;
constexpr int kHeapTrimDelayMs = 5000;

std::chrono::milliseconds StopExtension(const ServiceOptions& options) {
    return options.shutdownDeadline + std::chrono::milliseconds(kStopExtensionExtraMs);
}

std::unique_ptr<CredentialStore> OpenCredentialStore(const ServiceOptions& options, QString* error) {
    if (options.credentialStoreFactory)
        return options.credentialStoreFactory(options.paths.stateDirectory, error);
    return runtime::CreateMachineCredentialStore(options.paths.stateDirectory, error);
}

bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// Strings from access.json's array under key, each element as text.
QStringList StringsOf(const QJsonObject& object, const QString& key) {
    QStringList strings;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return strings;
    for (const QJsonValue& element : value.toArray())
        strings << element.toString();
    return strings;
}

}  // namespace

void LogServiceError(const QString& message, const QString& details) {
    LogManager::Instance()->logError(QStringLiteral("Service"), QStringLiteral("SERVICE"), message, QString(), details);
}

ServiceApplication::ServiceApplication(ServiceOptions options_, ServiceHost* host_, QObject* parent)
    : QObject(parent), options(std::move(options_)), host(host_) {
    sessionRetryTimer.setSingleShot(true);
    connect(&sessionRetryTimer, &QTimer::timeout, this, &ServiceApplication::AttemptSession);
    heapTrimTimer.setSingleShot(true);
    heapTrimTimer.setInterval(kHeapTrimDelayMs);
    connect(&heapTrimTimer, &QTimer::timeout, this, &runtime::ReleaseFreedHeap);
    sessionBackoff.baseDelayMs = 2000;
    sessionBackoff.maxDelayMs = options.sessionRetryMax.count();
    sessionBackoff.jitter = 0.2;
}

ServiceApplication::~ServiceApplication() = default;

bool ServiceApplication::Start(QString* error) {
    if (host)
        host->ReportStarting(kStartingExtensionMs);
    UseStateDirectory(options.paths);
    EnvironmentConfig::SetImplicitDotEnvEnabled(false);
    LogManager::Instance()->EnableSystemLog(QStringLiteral("Korvane"));

    QString directoryError;
    if (!runtime::MakePrivateDirectory(options.paths.configDirectory, &directoryError) ||
        !runtime::MakePrivateDirectory(options.paths.stateDirectory, &directoryError))
        return Fail(error, directoryError);

    runtimeLock = std::make_unique<runtime::RuntimeLock>(options.paths.LockDirectory());
    if (!runtimeLock->TryAcquire())
        return Fail(error, QStringLiteral("%1 (lock directory: %2)")
                               .arg(runtimeLock->FailureDescription(), options.paths.LockDirectory()));

    runtime::SecretFieldCatalog catalog =
        runtime::SecretFieldCatalog::FromFormConfigDirectory(options.formConfigsDirectory);
    if (catalog.keys.isEmpty())
        return Fail(error, QStringLiteral("no protocol form schemas found in '%1'").arg(options.formConfigsDirectory));
    catalog.keys.insert(QStringLiteral("AiReportEmailPassword"));

    TraceStartup("credentials-opening");
    QString storeError;
    std::shared_ptr<CredentialStore> store = OpenCredentialStore(options, &storeError);
    if (!store)
        return Fail(error, QStringLiteral("cannot open the credential store: %1").arg(storeError));
    TraceStartup("credentials-ready");

    const QString sessionFile = SessionFilePath(options.paths);
    auto settings = std::make_unique<QSettings>(sessionFile, QSettings::IniFormat);
    settings->setValue(QStringLiteral("schema"), 1);
    settings->sync();
    QFile::setPermissions(sessionFile, QFile::ReadOwner | QFile::WriteOwner);

    AuthHandlerOptions authOptions;
    authOptions.settings = std::move(settings);
    authOptions.credentialStore = store;
    authOptions.caCertificates = [] { return runtime::SystemCaCertificates(); };
    controller = std::make_unique<runtime::RuntimeController>(std::move(authOptions));
    controller->AttachConfigurationStore(options.paths);
    controller->AttachCredentialStore(store, std::move(catalog));
    // Long after the request that changed the configuration has been
    // answered and its copies are gone.
    connect(controller.get(), &runtime::RuntimeController::configurationRevisionChanged, &heapTrimTimer,
            qOverload<>(&QTimer::start));
    if (controller->Auth().HasSavedSession())
        controller->SetSessionRestoreState(QStringLiteral("restoring"));
    TraceStartup("runtime-ready");

    ConfigureChildProcessPolicy();

    ipc::AuthorizationPolicy base = options.accessPolicy;
    base.administratorUids.insert(0);
    base.administratorUids.insert(static_cast<quint32>(::geteuid()));
    gid_t groupId = 0;
    if (!options.ipcGroup.isEmpty()) {
        const group* found = ::getgrnam(options.ipcGroup.toLocal8Bit().constData());
        if (!found)
            return Fail(error, QStringLiteral("unknown group '%1'").arg(options.ipcGroup));
        groupId = found->gr_gid;
        base.administratorGids.insert(static_cast<quint32>(groupId));
    }
    const QString accessFile = AccessFilePath(options.paths);
    QString policyError;
    std::optional<ipc::AuthorizationPolicy> policy = ipc::LoadAuthorizationPolicy(accessFile, base, &policyError);
    if (!policy)
        return Fail(error, QStringLiteral("cannot read %1: %2").arg(accessFile, policyError));

    server = std::make_unique<ipc::ServiceServer>(*controller, *policy);
    server->SetConfigurationLoading(true);
    connect(server.get(), &ipc::ServiceServer::stopRequested, this, &ServiceApplication::Stop, Qt::QueuedConnection);
    connect(&controller->Auth(), &AuthHandler::SynchronousRequestsFinished, this,
            &ServiceApplication::RunDeferredStop, Qt::QueuedConnection);
    connect(server.get(), &ipc::ServiceServer::dispatchFinished, this, &ServiceApplication::RunDeferredStop,
            Qt::QueuedConnection);
    connect(controller.get(), &runtime::RuntimeController::saveEnded, this, &ServiceApplication::RunDeferredStop,
            Qt::QueuedConnection);

    const QString endpoint = options.paths.ipcEndpoint;
    QString listenError;
    const bool listening = options.activatedIpcSocket >= 0
                               ? server->Adopt(options.activatedIpcSocket, &listenError)
                               : (QDir().mkpath(QFileInfo(endpoint).absolutePath()) && server->Listen(endpoint, &listenError));
    if (!listening)
        return Fail(error, QStringLiteral("cannot listen on %1: %2").arg(endpoint, listenError));
    TraceStartup("ipc-listening");

    // Waking is for the group that may use the service, where one is named.
    // A wake socket the service manager handed over is narrowed too where its
    // file belongs to this process's user; elsewhere the unit's mode stays.
    // Without a group every local user may use the service (roles decide), so
    // every desktop must be able to wake it: the mode stays as it was made.
    if (!options.ipcGroup.isEmpty() && !options.wakeSocket.isEmpty() &&
        ::chmod(QFile::encodeName(options.wakeSocket).constData(), 0660) != 0)
        LogServiceError(QStringLiteral("Cannot limit the wake socket to its group"),
                        QStringLiteral("%1: %2").arg(options.wakeSocket, QString::fromLocal8Bit(std::strerror(errno))));
    for (const QString& socketPath : {endpoint, options.wakeSocket}) {
        if (!options.ipcGroup.isEmpty() && !socketPath.isEmpty() &&
            ::chown(QFile::encodeName(socketPath).constData(), static_cast<uid_t>(-1), groupId) != 0)
            return Fail(error, QStringLiteral("cannot give group '%1' access to the socket").arg(options.ipcGroup));
    }

    connect(&controller->Auth(), &AuthHandler::SignOutUser, this, [this] {
        LogServiceError(QStringLiteral("The backend session could not be refreshed; retrying"), QString());
        ScheduleSessionRetry();
    });
    connect(server.get(), &ipc::ServiceServer::protocolsStoppedBySignOut, this,
            [this] { protocolsStoppedBySignOut = true; });
    connect(controller.get(), &runtime::RuntimeController::sessionEstablished, this,
            &ServiceApplication::OnSessionEstablished);

    if (host)
        host->ReportRunning(QStringLiteral("starting protocols"));
    QTimer::singleShot(0, this, &ServiceApplication::AttemptSession);
    return true;
}

void ServiceApplication::ConfigureChildProcessPolicy() const {
    ProcessPolicy::Settings settings;
    settings.enabled = true;
    settings.scriptRoots << QDir(options.paths.configDirectory).filePath(QStringLiteral("scripts"));
    settings.trustedExecutableDirs = ProcessPolicy::DefaultTrustedExecutableDirs();
    settings.maxOutputBytes = ProcessPolicy::kDefaultMaxOutputBytes;
    QFile access(AccessFilePath(options.paths));
    if (access.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(access.readAll()).object();
        settings.scriptRoots << StringsOf(object, QStringLiteral("scriptRoots"));
        settings.trustedExecutableDirs << StringsOf(object, QStringLiteral("trustedExecutableDirs"));
    }
    ProcessPolicy::Configure(settings);
}

void ServiceApplication::AttemptSession() {
    if (stopping || stopDeferred || sessionAttemptInProgress || !controller)
        return;
    // A load would replace the live set that a save running off the main
    // thread is reading: the attempt comes again later.
    if (controller->SaveInProgress()) {
        ScheduleSessionRetry();
        return;
    }
    sessionAttemptInProgress = true;
    RunSessionAttempt();
    sessionAttemptInProgress = false;
    RunDeferredStop();
}

void ServiceApplication::RunSessionAttempt() {
    if (!controller->Auth().HasSavedSession()) {
        LoadConfiguration();
        return;
    }
    ++sessionAttempts;
    TraceStartup("session-restoring");
    if (controller->RestoreSession()) {
        TraceStartup("session-ready");
        sessionAttempts = 0;
        LoadConfiguration();
        return;
    }
    TraceStartup("session-retry");
    LoadConfiguration();
    if (!configurationLoaded)
        SetStatus(QStringLiteral("waiting for the backend session"));
    ScheduleSessionRetry();
}

void ServiceApplication::ScheduleSessionRetry() {
    if (stopping || stopDeferred)
        return;
    const int n = std::min(sessionAttempts, kMaxBackoffExponent);
    const double r = QRandomGenerator64::global()->generateDouble();
    sessionRetryTimer.start(static_cast<int>(sessionBackoff.Delay(n, r)));
}

void ServiceApplication::LoadConfiguration() {
    if (stopping || stopDeferred || !controller || configurationLoaded)
        return;
    const runtime::RuntimeController::LoadOutcome outcome = controller->LoadMachineConfiguration();
    // Loaded or refused, the configuration is now the callers' to read and
    // change: a refused one is mended by applying another.
    if (server)
        server->SetConfigurationLoading(false);
    if (!outcome.message.isEmpty())
        LogServiceError(QStringLiteral("Configuration load"), outcome.message);
    if (!outcome.ok) {
        SetStatus(QStringLiteral("configuration rejected: %1").arg(outcome.message));
        return;
    }
    configurationLoaded = true;
    runtime::ReleaseFreedHeap();
    controller->ConnectAll();
    controller->StartCheckpointing(options.checkpointInterval);
    SetStatus(outcome.loaded ? QStringLiteral("running, configuration revision %1").arg(outcome.revision)
                             : QStringLiteral("running, no configuration yet"));
}

void ServiceApplication::OnSessionEstablished() {
    if (stopping || stopDeferred || !controller)
        return;
    const bool afterSignOut = std::exchange(protocolsStoppedBySignOut, false);
    if (!configurationLoaded)
        LoadConfiguration();
    else if (afterSignOut)
        controller->ConnectAll();
}

bool ServiceApplication::MustDeferStop() const {
    // A save running off the main thread is left to end first: the stop's
    // own save then holds whatever it did not.
    return sessionAttemptInProgress || (server && server->DispatchDepth() > 0) ||
           (controller && (controller->Auth().InSynchronousRequest() || controller->SaveInProgress()));
}

void ServiceApplication::RunDeferredStop() {
    if (!stopDeferred || MustDeferStop())
        return;
    stopDeferred = false;
    Stop();
}

void ServiceApplication::Stop() {
    if (stopping)
        return;
    sessionRetryTimer.stop();
    const int stopExtensionMs = static_cast<int>(StopExtension(options).count());
    // Whatever callers send from now on is not taken in, and what they are
    // still sending is dropped, so that a deferred stop waits only for the
    // answers already being made.
    if (server)
        server->StopTakingRequests();
    if (MustDeferStop()) {
        stopDeferred = true;
        if (host)
            host->ReportStopping(stopExtensionMs);
        return;
    }
    stopping = true;
    if (host)
        host->ReportStopping(stopExtensionMs);
    if (server)
        server->Close();

    int exitCode = 0;
    if (controller) {
        runtime::RuntimeController::ShutdownOptions shutdown;
        shutdown.deadline = options.shutdownDeadline;
        shutdown.flushLogs = true;
        const runtime::ShutdownReport report = controller->Shutdown(shutdown);
        if (!report.Graceful()) {
            QStringList parts;
            bool protocolsLeftRunning = false;
            for (const runtime::ShutdownStepResult& step : report.steps) {
                if (step.ok)
                    continue;
                parts << QStringLiteral("%1: %2").arg(step.name, step.detail);
                protocolsLeftRunning |= step.name == QLatin1String("disconnect-protocols");
            }
            if (report.deadlineExceeded)
                parts << QStringLiteral("shutdown deadline exceeded");
            SetStatus(QStringLiteral("stopped with cleanup errors: %1").arg(parts.join(QStringLiteral("; "))));
            // Protocols that would not disconnect keep their threads until the
            // process ends; destroying them under those threads would crash.
            if (protocolsLeftRunning)
                (void)controller.release();
            // A supervisor must not record an unclean stop as a clean one.
            exitCode = 1;
        }
    }
    server.reset();
    controller.reset();
    runtimeLock.reset();
    if (host)
        host->ReportStopped(exitCode);
    emit finished(exitCode);
}

void ServiceApplication::SetStatus(const QString& status) {
    if (host)
        host->ReportStatus(status);
}

bool ServiceApplication::SignOutSettingsSession(const QString& settingsFile, QString* error) {
    if (!QFileInfo::exists(settingsFile))
        return true;
    return SignOut(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat), nullptr, error);
}

bool ServiceApplication::SignOutSavedSession(const ServiceOptions& options, QString* error) {
    const QString sessionFile = SessionFilePath(options.paths);
    if (!QFileInfo::exists(sessionFile))
        return true;
    UseStateDirectory(options.paths);
    QString storeError;
    std::shared_ptr<CredentialStore> store = OpenCredentialStore(options, &storeError);
    if (!store)
        return Fail(error, QStringLiteral("cannot open the credential store: %1").arg(storeError));
    return SignOut(std::make_unique<QSettings>(sessionFile, QSettings::IniFormat), std::move(store), error);
}

bool ServiceApplication::SignOut(std::unique_ptr<QSettings> settings, std::shared_ptr<CredentialStore> store,
                                 QString* error) {
    EnvironmentConfig::SetImplicitDotEnvEnabled(false);
    QSettings* settingsView = settings.get();
    AuthHandlerOptions authOptions;
    authOptions.settings = std::move(settings);
    authOptions.credentialStore = store;
    AuthHandler handler(std::move(authOptions));
    handler.ClearUserSavedSettings();
    const bool tokensLeft =
        store && (store->Get(QStringLiteral("token")).has_value() || store->Get(QStringLiteral("refreshToken")).has_value());
    if (tokensLeft || handler.HasSavedSession() || settingsView->status() != QSettings::NoError)
        return Fail(error, QStringLiteral("the saved session could not be deleted"));
    return true;
}

}  // namespace service
