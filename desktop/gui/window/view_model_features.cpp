// ViewModel's calls handed on to the features' controllers: the session,
// the service's state, logs, AI report settings and network scans.
#include "window/view_model.h"

#include "ai_report/ai_report_controller.h"
#include "connections/connections_controller.h"
#include "connections/protocol_form_values.h"
#include "discovery/discovery_controller.h"
#include "discovery/discovery_run.h"
#include "logs/logs_controller.h"
#include "service_state/service_state_controller.h"
#include "session/session_controller.h"

void ViewModel::SetupSession()
{
    SessionController::Hooks hooks{[this](std::function<void(bool)> answered) {
                                       AskUserToSaveConfiguration(std::move(answered));
                                   },
                                   [this] { connectionsController->ForgetPendingRequests(); },
                                   [this] { return serviceStateController->StopService(); }};
    sessionController = std::make_unique<SessionController>(*runtime, std::move(hooks));
    SessionController* session = sessionController.get();
    connect(session, &SessionController::authResponseChanged, this, &ViewModel::authResponseChanged);
    connect(session, &SessionController::signedOut, this, &ViewModel::signOutUser);
    connect(session, &SessionController::exportAllowedChanged, this, &ViewModel::exportConfigAllowedChanged);
    connect(session, &SessionController::quitApp, this, &ViewModel::quitApp);
}

void ViewModel::logUserIn(QString email, QString pass)
{
    sessionController->LogIn(email, pass);
}

void ViewModel::resetUserPassword(QString email)
{
    sessionController->ResetPassword(email);
}

bool ViewModel::isUserLoggedIn()
{
    return sessionController->IsLoggedIn();
}

void ViewModel::logUserOut()
{
    sessionController->LogOut();
}

void ViewModel::askToLogOut()
{
    sessionController->AskToLogOut();
}

void ViewModel::requestQuit()
{
    AfterHandler([this] { sessionController->RequestQuit(); });
}

bool ViewModel::exportConfigAllowed() const
{
    return sessionController->ExportAllowed();
}

void ViewModel::SetExportConfigAllowed(bool allowed)
{
    sessionController->SetExportAllowed(allowed);
}

QString ViewModel::serviceState() const
{
    return serviceStateController->State();
}

void ViewModel::consultLogs()
{
    AfterHandler([this] { logsController->Consult([this](const QString& result) { emit logsConsulted(result); }); });
}

bool ViewModel::deleteAllLogs()
{
    return logsController->DeleteAll();
}

bool ViewModel::isProtocolAiReportEnabled(QString protocol_name) const
{
    return aiReportController->IsEnabled(protocol_name);
}

QVariantMap ViewModel::getProtocolReportConfig(QString protocol_name) const
{
    return aiReportController->Config(protocol_name);
}

QVariantMap ViewModel::getProtocolReportOutline(QString protocol_name) const
{
    return aiReportController->Outline(protocol_name);
}

QVariantList ViewModel::getProtocolReportItems(QString protocol_name, QString report_name) const
{
    return aiReportController->Items(protocol_name, report_name);
}

QVariantMap ViewModel::saveProtocolReportConfig(QString protocol_name, QVariantMap config)
{
    return aiReportController->Save(protocol_name, {config});
}

QVariantMap ViewModel::saveProtocolReportConfigs(QString protocol_name, QVariantList configs)
{
    return aiReportController->Save(protocol_name, configs);
}

QVariantMap ViewModel::deleteProtocolReportConfig(QString protocol_name, QString report_name)
{
    return aiReportController->Delete(protocol_name, report_name);
}

void ViewModel::SetupDiscovery()
{
    DiscoveryController::Protocols protocols{
        [this](const QString& connection_type) { return connectionsController->getAvailableProtocols(connection_type); },
        &protocol_form_values::NameProblem,
        [this](const QString& type, const QVariantMap& config) {
            return connectionsController->AddProtocolConfiguration(type, config, QString());
        }};
    discoveryController = std::make_unique<DiscoveryController>(*runtime, *saves, *messages, std::move(protocols));
    DiscoveryController* scans = discoveryController.get();
    connect(scans, &DiscoveryController::runningChanged, this, &ViewModel::protocolDiscoveryRunningChanged);
    connect(scans, &DiscoveryController::progressChanged, this, &ViewModel::protocolDiscoveryProgressChanged);
    connect(scans, &DiscoveryController::resultsReady, this, &ViewModel::protocolDiscoveryResultsReady);
    connect(scans, &DiscoveryController::error, this, &ViewModel::protocolDiscoveryError);
    connect(scans, &DiscoveryController::selectionsSaved, this, &ViewModel::protocolDiscoverySelectionsSaved);
}

void ViewModel::startProtocolDiscoveryScan(QString scan_mode)
{
    discoveryController->StartScan(scan_mode);
}

QStringList ViewModel::getAuthorizedLocalSubnets() const
{
    return DiscoveryRun::CollectAuthorizedLocalSubnets();
}

void ViewModel::cancelProtocolDiscoveryScan()
{
    discoveryController->CancelScan();
}

bool ViewModel::isProtocolDiscoveryRunning() const
{
    return discoveryController->IsRunning();
}

QVariantMap ViewModel::getLastProtocolDiscoveryDiagnostics() const
{
    return discoveryController->LastDiagnostics();
}

QVariantMap ViewModel::saveProtocolDiscoverySelections(QVariantList selections)
{
    return discoveryController->SaveSelections(std::move(selections));
}

QString ViewModel::BuildUniqueProtocolName(const QString& wanted) const
{
    return discoveryController->UniqueProtocolName(wanted);
}
