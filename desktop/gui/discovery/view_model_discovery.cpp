#include "window/view_model.h"
#include "saving/window_saves.h"

#include "discovery/discovery_results.h"
#include "discovery/discovery_run.h"
#include "protocol_discovery_manager.h"
#include "connections/protocol_form_values.h"
#include "protocol_manager.h"

namespace {

void AppendDiscoverySelectionError(QVariantList* errors, const QString& address, int port, const QString& type,
                                   const QString& message)
{
    if (!errors)
        return;
    errors->append(QVariantMap{{QStringLiteral("ipAddress"), address},
                               {QStringLiteral("port"), port},
                               {QStringLiteral("protocolType"), type},
                               {QStringLiteral("message"), message}});
}

// Why a selected row cannot become a protocol; empty when it can. The rows
// come back from QML as free maps: what no scan could have produced is
// refused before anything is made, and every row skipped says why.
QString SelectionProblem(const QString& address, int port, const QString& type, const QString& name)
{
    if (address.isEmpty())
        return ViewModel::tr("The device has no address.");
    if (port < 1 || port > 65535)
        return ViewModel::tr("Port %1 is not from 1 to 65535.").arg(port);
    if (const QString problem = discovery_results::AddressProblem(address); !problem.isEmpty())
        return problem;
    if (type.isEmpty())
        return ViewModel::tr("No protocol type fits the detected service.");
    if (name.isEmpty())
        return ViewModel::tr("A protocol name is required.");
    return protocol_form_values::NameProblem(name);
}

}  // namespace

void ViewModel::SetupProtocolDiscovery()
{
    discoveryManager = std::make_unique<ProtocolDiscoveryManager>(nullptr, nullptr, nullptr, nullptr);
    ProtocolDiscoveryManager* engine = discoveryManager.get();
    DiscoveryRun::Engine calls{[engine](const DiscoveryConfig& config) { engine->startDiscovery(config); },
                               [engine] { engine->cancel(); }, &DiscoveryRun::CollectAuthorizedLocalSubnets};
    discoveryRun = std::make_unique<DiscoveryRun>(std::move(calls));
    DiscoveryRun* run = discoveryRun.get();
    connect(engine, &ProtocolDiscoveryManager::progressChanged, run, &DiscoveryRun::OnProgress);
    connect(engine, &ProtocolDiscoveryManager::discoveryCompleted, run, &DiscoveryRun::OnCompleted);
    connect(engine, &ProtocolDiscoveryManager::discoveryFailed, run, &DiscoveryRun::OnFailed);
    connect(run, &DiscoveryRun::runningChanged, this, &ViewModel::protocolDiscoveryRunningChanged);
    connect(run, &DiscoveryRun::progressChanged, this, &ViewModel::protocolDiscoveryProgressChanged);
    connect(run, &DiscoveryRun::failed, this, &ViewModel::protocolDiscoveryError);
    connect(run, &DiscoveryRun::finished, this, [this](const QList<DiscoveredDevice>& devices) {
        emit protocolDiscoveryResultsReady(discovery_results::ConvertDiscoveryResultsToUiList(
            devices, [this](const QString& type) { return getAvailableProtocols(type); }));
    });
}

void ViewModel::startProtocolDiscoveryScan(QString scan_mode)
{
    if (!discoveryRun)
        SetupProtocolDiscovery();
    discoveryRun->Start(scan_mode);
}

QStringList ViewModel::getAuthorizedLocalSubnets() const
{
    return DiscoveryRun::CollectAuthorizedLocalSubnets();
}

void ViewModel::cancelProtocolDiscoveryScan()
{
    if (discoveryRun)
        discoveryRun->Cancel();
}

bool ViewModel::isProtocolDiscoveryRunning() const
{
    return discoveryRun && discoveryRun->IsRunning();
}

QVariantMap ViewModel::getLastProtocolDiscoveryDiagnostics() const
{
    return discoveryRun ? discoveryRun->Diagnostics() : QVariantMap();
}

QString ViewModel::BuildUniqueProtocolName(const QString& wanted) const
{
    QString candidate = wanted;
    for (int suffix = 2; runtime->Protocols()->NameExists(candidate); ++suffix)
        candidate = QStringLiteral("%1-%2").arg(wanted).arg(suffix);
    return candidate;
}

struct ViewModel::DiscoverySave {
    QVariantList pending;
    int created = 0;
    int skipped = 0;
    QVariantList errors;
    // The rows whose protocol was refused: they stay chosen for another try.
    QStringList refused;
    // The first answer was given before the save ended: the end is signalled.
    bool answerLater = false;
    bool done = false;
};

QVariantMap ViewModel::saveProtocolDiscoverySelections(QVariantList selections)
{
    if (!saves->Begin(WindowSaves::kDiscovery)) {
        ShowCustomMessage(tr("Discovery"), tr("The scan results are still being saved."));
        return {{QStringLiteral("busy"), true}};
    }
    auto save = std::make_shared<DiscoverySave>();
    save->pending = std::move(selections);
    SaveDiscoverySelections(save);
    if (save->done)
        return DiscoverySaveResult(*save);
    save->answerLater = true;
    return {{QStringLiteral("saving"), true}};
}

void ViewModel::SaveDiscoverySelections(const std::shared_ptr<DiscoverySave>& save)
{
    // One protocol after the other: each unique name is chosen once the one
    // before it is in the set.
    while (!save->pending.isEmpty()) {
        const QVariantMap selection = save->pending.takeFirst().toMap();
        const QString address = selection.value(QStringLiteral("ipAddress")).toString().trimmed();
        const int port = selection.value(QStringLiteral("port")).toInt();
        QString type = selection.value(QStringLiteral("protocolType")).toString().trimmed();
        if (type.isEmpty())
            type = discovery_results::MapDetectedProtocolToType(selection.value(QStringLiteral("protocolName")).toString());
        const QString wanted = selection.value(QStringLiteral("suggestedName")).toString().trimmed();
        ++save->skipped;
        if (const QString problem = SelectionProblem(address, port, type, wanted); !problem.isEmpty()) {
            AppendDiscoverySelectionError(&save->errors, address, port, type, problem);
            continue;
        }
        const QString name = BuildUniqueProtocolName(wanted);
        const QVariantMap config = discovery_results::BuildConfigForDetectedProtocol(type, address, port, name);
        if (config.isEmpty()) {
            AppendDiscoverySelectionError(&save->errors, address, port, type, tr("Unsupported protocol mapping."));
            continue;
        }
        const QString id = selection.value(QStringLiteral("id")).toString();
        saves->WhenDone(AddProtocolConfiguration(type, config, QString()),
                 [this, save, address, port, type, id](bool created) {
                     if (created) {
                         ++save->created;
                         --save->skipped;
                     } else {
                         AppendDiscoverySelectionError(
                             &save->errors, address, port, type,
                             tr("The protocol was not created: its configuration was refused."));
                         save->refused.append(id);
                     }
                     SaveDiscoverySelections(save);
                 });
        return;
    }
    save->done = true;
    saves->End(WindowSaves::kDiscovery);
    if (save->answerLater)
        emit protocolDiscoverySelectionsSaved(DiscoverySaveResult(*save));
}

QVariantMap ViewModel::DiscoverySaveResult(const DiscoverySave& save)
{
    return {{QStringLiteral("ok"), save.errors.isEmpty()},
            {QStringLiteral("created"), save.created},
            {QStringLiteral("skipped"), save.skipped},
            {QStringLiteral("errors"), save.errors},
            {QStringLiteral("refused"), save.refused}};
}
