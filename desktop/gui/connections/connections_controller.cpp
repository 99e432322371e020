#include "connections/connections_controller.h"

#include "connections/protocol_failure_messages.h"
#include "connections/workspace_summary.h"
#include "log_manager.h"
#include "messages/window_messages.h"
#include "models/protocol_model.h"
#include "models/status_text.h"
#include "protocol_if.h"
#include "protocol_manager.h"
#include "runtime_facade.h"

ConnectionsController::ConnectionsController(runtime::RuntimeFacade& kept, ProtocolModel& shownRows,
                                             WindowSaves& savedThrough, WindowMessages& shownThrough,
                                             std::function<bool()> export_allowed, QObject* parent)
    : QObject(parent),
      runtime(kept),
      rows(shownRows),
      saves(savedThrough),
      messages(shownThrough),
      exportAllowed(std::move(export_allowed)),
      failureMessages(std::make_unique<ProtocolFailureMessages>(shownThrough))
{
    connect(&runtime, &runtime::RuntimeFacade::protocolsReloaded, this,
            &ConnectionsController::SyncProtocolModelFromRuntime);
    connect(failureMessages.get(), &ProtocolFailureMessages::allowedChanged, this,
            &ConnectionsController::messagesAllowedChanged);
    ProtocolManager* protocols = runtime.Protocols();
    connect(protocols, &ProtocolManager::ProtocolStatusChanged, this, &ConnectionsController::ProtocolConnectionStatus);
    // A change made in this process; an attached service's come with its
    // listings (SyncProtocolModelFromRuntime).
    connect(protocols, &ProtocolManager::ConfigurationChanged, this, &ConnectionsController::protocolsDataChanged);
    // What the service refused, and why, stays until the user closed it: a
    // protocol that connects meanwhile does not answer it, and a box open
    // when it comes (the refusal before it) does not drop it.
    connect(protocols, &ProtocolManager::ShowMessageToUser, this,
            [this](const QString& title, const QString& text) { messages.ShowLastingInTurn(title, text); });
}

ConnectionsController::~ConnectionsController() = default;

bool ConnectionsController::MessagesAllowed() const
{
    return failureMessages->Allowed();
}

void ConnectionsController::SetMessagesAllowed(bool allowed)
{
    failureMessages->SetAllowed(allowed);
}

QMap<QString, ProtocolData> ConnectionsController::BuildProtocolDataSnapshot() const
{
    // Every protocol is asked before any answer is awaited, so protocols on
    // different threads answer side by side instead of one after another.
    const auto instances = runtime.Protocols()->Instances();
    QList<std::pair<QString, QFuture<ProtocolData>>> pending;
    pending.reserve(instances.size());
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        pending.append({it.key(), it.value()->GetProperties()});
    QMap<QString, ProtocolData> snapshot;
    for (const auto& [name, properties] : pending)
        snapshot.insert(name, properties.result());
    return snapshot;
}

void ConnectionsController::SyncProtocolModelFromRuntime()
{
    // One read per protocol gives the same rows as reading twice, and halves
    // the exchanges with an attached service.
    const QMap<QString, ProtocolData> snapshot = BuildProtocolDataSnapshot();
    QVariantMap listed;
    for (const ProtocolData& data : snapshot) {
        listed.insert(data.name,
                      QVariantMap{{QStringLiteral("type"), ProtocolIf::GetStringTypeFromProtocolType(data.type)},
                                  {QStringLiteral("icon"), data.icon}});
    }
    rows.RefreshFromMap(listed);
    // A protocol made again under a gone one's name fails anew.
    failureMessages->KeepOnly(snapshot.keys());
    cameUp.intersect(QSet<QString>(snapshot.keyBegin(), snapshot.keyEnd()));
    for (const ProtocolData& data : snapshot) {
        rows.SetProtocolTags(data.name, data.tags.keys());
        rows.UpdateProtocolStatus(data.name, StatusText(data.connected));
        // A listing can be the only word that a protocol came up (a window
        // that attaches after it did): its next failure is news again.
        if (data.connected == ProtocolStatus::Connected) {
            failureMessages->Forget(data.name);
            cameUp.insert(data.name);
        }
    }
    // The rows hold names, tags and states; the rest of what the window
    // shows of each protocol is read again from the runtime.
    emit protocolsDataChanged();
}

void ConnectionsController::changeProtocolStatus(const QString& name)
{
    runtime.Protocols()->ChangeProtocolStatus(name);
}

void ConnectionsController::connectAllProtocols()
{
    runtime.ConnectAll();
}

void ConnectionsController::disconnectAllProtocols()
{
    runtime.DisconnectAll();
}

void ConnectionsController::ProtocolConnectionStatus(const QString& name, const QString& status,
                                                     bool user_requested)
{
    rows.UpdateProtocolStatus(name, status);
    LogStatusChange(name, status);
    // Only the newest state of a protocol is worth a message kept for later.
    failureMessages->DropHeld(name);

    if (status == QLatin1String("Connected")) {
        cameUp.insert(name);
        failureMessages->Forget(name);
        // Only a plain notice gives way to the good news; a question stays
        // open until the user answers it.
        messages.CloseNotice();
        return;
    }
    if (status == QLatin1String("Disconnected") && user_requested) {
        // Started again by the user, it has to come up anew before it can
        // lose a connection.
        cameUp.remove(name);
        return;
    }
    if (status == QLatin1String("Error")) {
        const QString error = LastConnectionError(name);
        const QString message =
            error.isEmpty() ? tr("Check the protocol connection settings/driver and try again.") : error;
        failureMessages->Tell(name, status + QLatin1Char('\n') + error, tr("Protocol %1 failed to connect").arg(name),
                              message);
    } else if (status == QLatin1String("Disconnected") && cameUp.contains(name)) {
        failureMessages->Tell(name, status, tr("Protocol %1 lost connection").arg(name), QString());
    } else if (status == QLatin1String("Disconnected")) {
        // A protocol that never came up (a server whose port is taken) had
        // no connection to lose.
        const QString error = LastConnectionError(name);
        failureMessages->Tell(name, status + QLatin1Char('\n') + error, tr("Protocol %1 failed to start").arg(name),
                              error);
    }
}

QString ConnectionsController::LastConnectionError(const QString& name) const
{
    const auto instance = runtime.Protocols()->Instances().value(name);
    if (!instance)
        return {};
    const ProtocolData data = instance->GetProperties().result();
    const QString written = data.customData.value(QStringLiteral("LastConnectionError")).toString().trimmed();
    // A driver that keeps no error among its settings still made known why
    // it failed, as its log says it.
    return written.isEmpty() ? instance->KnownFailure().trimmed() : written;
}

void ConnectionsController::LogStatusChange(const QString& name, const QString& status)
{
    std::function<void(ProtocolData)> log = [name, status](ProtocolData data) {
        QString text = status;
        const QString error = data.customData.value(QStringLiteral("LastConnectionError")).toString().trimmed();
        if (status == QLatin1String("Error") && !error.isEmpty())
            text = QStringLiteral("%1: %2").arg(status, error);
        LogManager::Instance()->logProtocolStatusChanged(name, ProtocolIf::GetStringTypeFromProtocolType(data.type),
                                                         text);
    };
    if (runtime.Protocols()->NameExists(name))
        runtime.Protocols()->GetProtocolInfo(name, log);
}

QVariantMap ConnectionsController::workspaceSummary() const
{
    return WorkspaceSummary::Build(BuildProtocolDataSnapshot(), [](ProtocolType type) {
        return ProtocolIf::TypeRegistry().value(type);
    });
}
