// Construction, the account session and the facade operations of the
// runtime controller.
#include "runtime_controller.h"

#include "log_manager.h"
#include "protocol_manager.h"
#include "script_engine.h"

#include <QSettings>

namespace runtime {

namespace {

const QString kSignedOut = QStringLiteral("signedOut");
const QString kRestoring = QStringLiteral("restoring");
const QString kReady = QStringLiteral("ready");
const QString kRetrying = QStringLiteral("retrying");

// The in-process account facade: forwards to the controller's handler.
class LocalAuthFacade : public AuthFacade {
public:
    explicit LocalAuthFacade(AuthHandler* handler) : handler(handler) {}

    void SignUserIn(const QString& email, const QString& password) override
    {
        handler->SignUserIn(QString(email), QString(password));
    }
    void ResetUserPassword(const QString& email) override { handler->ResetUserPassword(email); }
    void ClearUserSavedSettings() override { handler->ClearUserSavedSettings(); }
    QString GetUserId() const override { return handler->GetUserId(); }
    QString GetAccessToken() const override { return handler->GetAccessToken(); }

private:
    AuthHandler* handler;
};

bool Report(bool result, bool* out)
{
    if (out)
        *out = result;
    return result;
}

}  // namespace

RuntimeController::RuntimeController(AuthHandlerOptions options, QObject* parent)
    : RuntimeFacade(parent),
      authHandler(std::move(options), nullptr),
      protocolManager(std::make_unique<ProtocolManager>()),
      restoreState(kSignedOut)
{
    auto* facade = new LocalAuthFacade(&authHandler);
    session.reset(facade);
    connect(&authHandler, &AuthHandler::SignInResponse, facade, &AuthFacade::SignInResponse, Qt::DirectConnection);
    connect(&authHandler, &AuthHandler::SignOutUser, facade, &AuthFacade::SignOutUser, Qt::DirectConnection);

    backgroundWorkCancellers.emplace_back([] { ScriptEngine::CancelAllRunning(); });
    listingWriter = std::make_shared<ProtocolListingWriter>(secretCatalog);

    saveTimer.setSingleShot(true);
    saveTimer.setInterval(0);
    connect(&saveTimer, &QTimer::timeout, this, [this] { SaveConfiguration(false); });
    connect(protocolManager.get(), &ProtocolManager::ConfigurationChanged, this, &RuntimeController::ScheduleSave);
    connect(protocolManager.get(), &ProtocolManager::ProtocolStatusChanged, this,
            [this](const QString& name, const QString& status, bool) { OnProtocolStatusChanged(name, status); });
    connect(&checkpointTimer, &QTimer::timeout, this, [this] { SaveConfiguration(true); });
}

RuntimeController::RuntimeController(QObject* parent) : RuntimeController(AuthHandlerOptions(), parent) {}

RuntimeController::~RuntimeController()
{
    QObject::disconnect(protocolManager.get(), nullptr, this, nullptr);
}

AuthFacade* RuntimeController::Session()
{
    return session.get();
}

ProtocolManager* RuntimeController::Protocols() const
{
    return protocolManager.get();
}

bool RuntimeController::HasActiveSession() const
{
    return activeSession;
}

QString RuntimeController::SessionRestoreState() const
{
    return restoreState;
}

QString RuntimeController::SessionRestoreFailure() const
{
    return authHandler.RestoreFailure();
}

void RuntimeController::SetSessionRestoreState(const QString& state)
{
    if (state == restoreState)
        return;
    restoreState = state;
    emit sessionRestoreStateChanged();
}

bool RuntimeController::RestoreSession(bool* out)
{
    if (authHandler.HasSavedSession())
        SetSessionRestoreState(kRestoring);
    if (authHandler.RestoreSavedSession()) {
        if (!ApplySavedUser())
            return Report(false, out);
        emit sessionRestored();
        return Report(true, out);
    }
    activeSession = false;
    SetSessionRestoreState(authHandler.HasSavedSession() ? kRetrying : kSignedOut);
    return Report(false, out);
}

bool RuntimeController::ApplySavedUser(bool* out)
{
    QSettings* settings = authHandler.GetUserSavedSettings();
    const QString id = settings ? settings->value(QStringLiteral("id")).toString() : QString();
    const QString email = settings ? settings->value(QStringLiteral("email")).toString() : QString();
    if (id.isEmpty() || email.isEmpty()) {
        activeSession = false;
        return Report(false, out);
    }
    activeSession = true;
    SetSessionRestoreState(kReady);
    emit sessionEstablished();
    return Report(true, out);
}

void RuntimeController::ClearActiveSession()
{
    activeSession = false;
}

void RuntimeController::ClearProtocols()
{
    if (!acceptingChanges)
        return;
    protocolManager->RemoveAllProtocols();
}

QFuture<bool> RuntimeController::RemoveProtocol(const QString& name)
{
    if (!acceptingChanges)
        return QtFuture::makeReadyFuture(false);
    protocolManager->RemoveProtocolInstance(name);
    refusedAtLoad.remove(name);
    return QtFuture::makeReadyFuture(!protocolManager->NameExists(name));
}

void RuntimeController::ConnectAll()
{
    if (!acceptingChanges)
        return;
    if (refusedAtLoad.isEmpty()) {
        protocolManager->ConnectAllProtocols();
        return;
    }
    const QMap<QString, std::shared_ptr<ProtocolIf>> instances = protocolManager->Instances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (!refusedAtLoad.contains(it.key()))
            it.value()->Connect();
    }
}

void RuntimeController::DisconnectAll()
{
    protocolManager->DisconnectAllProtocols();
}

bool RuntimeController::CanExportConfiguration() const
{
    return true;
}

void RuntimeController::PrepareForExit()
{
    DisconnectAll();
}

void RuntimeController::AddBackgroundWorkCanceller(std::function<void()> canceller)
{
    backgroundWorkCancellers.push_back(std::move(canceller));
}

ServiceHealth RuntimeController::Health()
{
    ServiceHealth health;
    health.userLoggedIn = activeSession;
    health.logWriteError = LogManager::Instance()->LogWriteFailure();
    const auto& instances = protocolManager->Instances();
    health.protocols = static_cast<int>(instances.size());
    // The statuses the protocols made known: asking each protocol's thread
    // would keep the caller waiting on every protocol busy with its network.
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (refusedAtLoad.contains(it.key())) {
            ++health.error;
            continue;
        }
        switch (it.value()->KnownStatus()) {
        case ProtocolStatus::NotConnected:
            ++health.disconnected;
            break;
        case ProtocolStatus::Connected:
            ++health.connected;
            break;
        case ProtocolStatus::Failed:
            ++health.error;
            break;
        }
    }
    return health;
}

std::optional<ProtocolData> RuntimeController::LiveProperties(const QString& name) const
{
    const std::shared_ptr<ProtocolIf> instance = protocolManager->Instances().value(name);
    if (!instance)
        return std::nullopt;
    QFuture<ProtocolData> future = instance->GetProperties();
    future.waitForFinished();
    if (future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

}  // namespace runtime
