// ViewModel's calls about the protocol list handed on to its controller.
#include "window/view_model.h"

#include "connections/connections_controller.h"
#include "connections/past_action_claim.h"
#include "session/session_controller.h"

void ViewModel::SetupConnections()
{
    connectionsController = std::make_unique<ConnectionsController>(
        *runtime, *protocolModel, *saves, *messages, [this] { return sessionController->ExportAllowed(); });
    ConnectionsController* connections = connectionsController.get();
    connect(connections, &ConnectionsController::messagesAllowedChanged, this,
            &ViewModel::protocolMessagesAllowedChanged);
    connect(connections, &ConnectionsController::protocolConfigurationFinished, this,
            &ViewModel::protocolConfigurationFinished);
    connect(connections, &ConnectionsController::protocolFormDataReady, this, &ViewModel::protocolFormDataReady);
    connect(connections, &ConnectionsController::protocolConnectionRemoved, this,
            &ViewModel::protocolConnectionRemoved);
    connect(connections, &ConnectionsController::protocolsDataChanged, this, &ViewModel::protocolsDataChanged);
}

bool ViewModel::protocolMessagesAllowed() const
{
    return connectionsController->MessagesAllowed();
}

void ViewModel::setProtocolMessagesAllowed(bool allowed)
{
    connectionsController->SetMessagesAllowed(allowed);
}

void ViewModel::SyncProtocolModelFromRuntime()
{
    connectionsController->SyncProtocolModelFromRuntime();
}

QMap<QString, ProtocolData> ViewModel::BuildProtocolDataSnapshot() const
{
    return connectionsController->BuildProtocolDataSnapshot();
}

void ViewModel::GetProtocolInfo(const QString& name, std::function<void(ProtocolData)> callback)
{
    connectionsController->GetProtocolInfo(name, std::move(callback));
}

void ViewModel::changeProtocolStatus(QString name)
{
    AfterHandler([this, name] { connectionsController->changeProtocolStatus(name); });
}

void ViewModel::connectAllProtocols()
{
    AfterHandler([this] { connectionsController->connectAllProtocols(); });
}

void ViewModel::disconnectAllProtocols()
{
    AfterHandler([this] { connectionsController->disconnectAllProtocols(); });
}

QVariantMap ViewModel::workspaceSummary() const
{
    return connectionsController->workspaceSummary();
}

bool ViewModel::pastActionStillTrue(QVariantMap claim) const
{
    return PastActionClaim::StillTrue(claim, BuildProtocolDataSnapshot());
}

QStringList ViewModel::getProtocolsForConnectionType(QString type) const
{
    return connectionsController->getProtocolsForConnectionType(type);
}

QStringList ViewModel::getAvailableProtocols(QString type)
{
    return connectionsController->getAvailableProtocols(type);
}

bool ViewModel::protocolSupportsTags(QString protocol_type) const
{
    return connectionsController->protocolSupportsTags(protocol_type);
}

QStringList ViewModel::getProtocolTags(QString protocol_name)
{
    return connectionsController->getProtocolTags(protocol_name);
}

QVariantMap ViewModel::getProtocolFormConfig(const QString protocol_type) const
{
    return connectionsController->getProtocolFormConfig(protocol_type);
}

QString ViewModel::getIconForProtocol(QString typeStr) const
{
    return connectionsController->getIconForProtocol(typeStr);
}

void ViewModel::addNewProtocol(QString type, QVariantMap config)
{
    connectionsController->AddProtocolConfiguration(type, config, QString());
}

void ViewModel::updateProtocol(QString current_name, QString type, QVariantMap config)
{
    connectionsController->UpdateProtocolConfiguration(current_name, type, config, QString());
}

QString ViewModel::requestCreateProtocol(QString type, QVariantMap config)
{
    return connectionsController->requestCreateProtocol(type, config);
}

QString ViewModel::requestUpdateProtocol(QString current_name, QString type, QVariantMap config)
{
    return connectionsController->requestUpdateProtocol(current_name, type, config);
}

void ViewModel::requestProtocolFormData(QString protocol_name)
{
    connectionsController->requestProtocolFormData(protocol_name);
}

QFuture<bool> ViewModel::AddProtocolConfiguration(const QString& type, const QVariantMap& config,
                                                  const QString& request_id)
{
    return connectionsController->AddProtocolConfiguration(type, config, request_id);
}

void ViewModel::UpdateProtocolConfiguration(const QString& current_name, const QString& type,
                                            const QVariantMap& config, const QString& request_id)
{
    connectionsController->UpdateProtocolConfiguration(current_name, type, config, request_id);
}

void ViewModel::RejectProtocolConfiguration(const QString& request_id, const QString& protocol_name,
                                            const QString& message)
{
    connectionsController->RejectProtocolConfiguration(request_id, protocol_name, message);
}

bool ViewModel::CheckProtocolConnectionDataForCreation(const ProtocolData& data) const
{
    return connectionsController->CheckProtocolConnectionDataForCreation(data);
}

void ViewModel::removeProtocolConnection(QString name)
{
    AfterHandler([this, name] { connectionsController->removeProtocolConnection(name); });
}

QFuture<bool> ViewModel::RemoveLinksToDeletedProtocol(const QString& name)
{
    return connectionsController->RemoveLinksToDeletedProtocol(name);
}

void ViewModel::exportConfig()
{
    AfterHandler([this] { connectionsController->exportConfig(); });
}

bool ViewModel::ExportConfigToPath(const QString& path)
{
    return connectionsController->ExportConfigToPath(path);
}

void ViewModel::importConfig()
{
    AfterHandler([this] { connectionsController->importConfig(); });
}

void ViewModel::ImportConfigFile(const QString& path)
{
    connectionsController->ImportConfigFile(path);
}

void ViewModel::CleanProtocols()
{
    connectionsController->CleanProtocols();
}

void ViewModel::AskUserToSaveConfiguration(std::function<void(bool)> answered)
{
    connectionsController->AskUserToSaveConfiguration(std::move(answered));
}
