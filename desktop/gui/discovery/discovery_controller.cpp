#include "discovery/discovery_controller.h"

#include "discovery/discovery_results.h"
#include "discovery/discovery_run.h"
#include "messages/window_messages.h"
#include "protocol_discovery_manager.h"
#include "protocol_manager.h"
#include "runtime_facade.h"
#include "saving/window_saves.h"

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

// Why a selected row cannot become a protocol, with the protocol list's
// own rule for its name last; empty when it can. The rows come back from
// QML as free maps: what no scan could have produced is refused before
// anything is made, and every row skipped says why.
QString SelectionProblem(const QString& address, int port, const QString& type, const QString& name,
                         const std::function<QString(const QString&)>& name_problem)
{
    if (address.isEmpty())
        return DiscoveryController::tr("The device has no address.");
    if (port < 1 || port > 65535)
        return DiscoveryController::tr("Port %1 is not from 1 to 65535.").arg(port);
    if (const QString problem = discovery_results::AddressProblem(address); !problem.isEmpty())
        return problem;
    if (type.isEmpty())
        return DiscoveryController::tr("No protocol type fits the detected service.");
    if (name.isEmpty())
        return DiscoveryController::tr("A protocol name is required.");
    return name_problem(name);
}

}  // namespace

DiscoveryController::DiscoveryController(runtime::RuntimeFacade& checkedIn, WindowSaves& savedThrough,
                                         WindowMessages& shownThrough, Protocols list, QObject* parent)
    : QObject(parent), runtime(checkedIn), saves(savedThrough), messages(shownThrough), protocols(std::move(list))
{
}

DiscoveryController::~DiscoveryController() = default;

void DiscoveryController::Setup()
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
    connect(run, &DiscoveryRun::runningChanged, this, &DiscoveryController::runningChanged);
    connect(run, &DiscoveryRun::progressChanged, this, &DiscoveryController::progressChanged);
    connect(run, &DiscoveryRun::failed, this, &DiscoveryController::error);
    connect(run, &DiscoveryRun::finished, this, [this](const QList<DiscoveredDevice>& devices) {
        emit resultsReady(discovery_results::ConvertDiscoveryResultsToUiList(devices, protocols.typesFor));
    });
}

void DiscoveryController::StartScan(const QString& scan_mode)
{
    if (!discoveryRun)
        Setup();
    discoveryRun->Start(scan_mode);
}

void DiscoveryController::CancelScan()
{
    if (discoveryRun)
        discoveryRun->Cancel();
}

bool DiscoveryController::IsRunning() const
{
    return discoveryRun && discoveryRun->IsRunning();
}

QVariantMap DiscoveryController::LastDiagnostics() const
{
    return discoveryRun ? discoveryRun->Diagnostics() : QVariantMap();
}

QString DiscoveryController::UniqueProtocolName(const QString& wanted) const
{
    QString candidate = wanted;
    for (int suffix = 2; runtime.Protocols()->NameExists(candidate); ++suffix)
        candidate = QStringLiteral("%1-%2").arg(wanted).arg(suffix);
    return candidate;
}

struct DiscoveryController::Save {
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

QVariantMap DiscoveryController::SaveSelections(QVariantList selections)
{
    if (!saves.Begin(WindowSaves::kDiscovery)) {
        messages.Show(tr("Discovery"), tr("The scan results are still being saved."));
        return {{QStringLiteral("busy"), true}};
    }
    auto save = std::make_shared<Save>();
    save->pending = std::move(selections);
    SaveSelections(save);
    if (save->done)
        return SaveResult(*save);
    save->answerLater = true;
    return {{QStringLiteral("saving"), true}};
}

void DiscoveryController::SaveSelections(const std::shared_ptr<Save>& save)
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
        const QString problem = SelectionProblem(address, port, type, wanted, protocols.nameProblem);
        if (!problem.isEmpty()) {
            AppendDiscoverySelectionError(&save->errors, address, port, type, problem);
            continue;
        }
        const QString name = UniqueProtocolName(wanted);
        const QVariantMap config = discovery_results::BuildConfigForDetectedProtocol(type, address, port, name);
        if (config.isEmpty()) {
            AppendDiscoverySelectionError(&save->errors, address, port, type, tr("Unsupported protocol mapping."));
            continue;
        }
        const QString id = selection.value(QStringLiteral("id")).toString();
        saves.WhenDone(protocols.create(type, config),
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
                     SaveSelections(save);
                 });
        return;
    }
    save->done = true;
    saves.End(WindowSaves::kDiscovery);
    if (save->answerLater)
        emit selectionsSaved(SaveResult(*save));
}

QVariantMap DiscoveryController::SaveResult(const Save& save)
{
    return {{QStringLiteral("ok"), save.errors.isEmpty()},
            {QStringLiteral("created"), save.created},
            {QStringLiteral("skipped"), save.skipped},
            {QStringLiteral("errors"), save.errors},
            {QStringLiteral("refused"), save.refused}};
}
