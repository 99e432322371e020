#include "window/view_model.h"

#include "discovery/discovery_run.h"
#include "logs/log_file_watch.h"
#include "log_manager.h"
#include "protocol_discovery_manager.h"
#include "protocol_if.h"
#include "protocol_manager.h"
#include "connections/protocol_model.h"
#include "runtime_controller.h"
#include "connections/status_text.h"
#include "tags_links/tags_link_controller.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

ViewModel::ViewModel(ProtocolModel* model, QObject* parent, std::unique_ptr<runtime::RuntimeFacade> handedIn)
    : QObject(parent), runtime(std::move(handedIn)), protocolModel(model)
{
    if (!runtime)
        runtime = std::make_unique<runtime::RuntimeController>();
    messageBox = std::make_unique<QMessageBox>();
    // Names, service errors and connection errors come from other clients:
    // they are shown as they are, never interpreted as markup.
    messageBox->setTextFormat(Qt::PlainText);
    messageBox->setObjectName(QStringLiteral("messageBox"));

    connect(runtime.get(), &runtime::RuntimeFacade::sessionRestoreStateChanged, this,
            &ViewModel::sessionRestoreStateChanged);
    connect(runtime.get(), &runtime::RuntimeFacade::protocolsReloaded, this,
            &ViewModel::SyncProtocolModelFromRuntime);
    connect(runtime.get(), &runtime::RuntimeFacade::serviceStopping, this, [this] { serviceStopAnnounced = true; });
    connect(runtime.get(), &runtime::RuntimeFacade::connectionLost, this, &ViewModel::ServiceConnectionLost);
    connect(runtime.get(), &runtime::RuntimeFacade::connectionRestored, this, [this] { SetServiceState({}); });
    connect(runtime.get(), &runtime::RuntimeFacade::answeredAfterGivingUp, this, &ViewModel::ShowAnswerAfterAll);
    // Known at once, before the first sign-in check answers.
    exportAllowed = runtime->CanExportConfiguration();
    runtime::AuthFacade* session = runtime->Session();
    connect(session, &runtime::AuthFacade::SignInResponse, this, &ViewModel::GetSignInResponse);
    connect(session, &runtime::AuthFacade::SignOutUser, this, &ViewModel::signOutUser);
    ProtocolManager* protocols = runtime->Protocols();
    connect(protocols, &ProtocolManager::ProtocolStatusChanged, this, &ViewModel::ProtocolConnectionStatus);
    connect(protocols, &ProtocolManager::ShowMessageToUser, this, &ViewModel::ShowCustomMessageNoBtns);

    // The only owner of the links editor's session, with no Qt parent: it
    // goes with the view model, whose back pointer it holds.
    linksController = std::make_unique<TagsLinkController>(nullptr);
    linksController->SetViewModel(this);
    connect(linksController.get(), &TagsLinkController::saveFinished, this, &ViewModel::tagsLinkSaveFinished);

    CreateTrayIcon();
    // Live logs of the in-process runtime follow the log writer; the
    // service's logs are read on the logs window's own tick.
    if (!runtime->IsAttachedToService())
        connect(new LogFileWatch(this), &LogFileWatch::written, this, &ViewModel::logFilesWritten);
}

ViewModel::~ViewModel()
{
    linksController.reset();
    trayIcon->hide();
    trayIcon->setContextMenu(nullptr);
    trayMenu.reset();
    messageBox.reset();
    runtime.reset();
}

void ViewModel::CreateTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/images/logo.png")), this);
    trayMenu = std::make_unique<QMenu>();
    auto add = [this](const QString& text, auto action) {
        QAction* entry = new QAction(text, trayMenu.get());
        connect(entry, &QAction::triggered, this, action);
        return entry;
    };
    QAction* start = add(tr("Start"), [this] { runtime->ConnectAll(); });
    QAction* stop = add(tr("Stop"), [this] { runtime->DisconnectAll(); });
    QAction* maximize = add(tr("Maximize"), [this] { emit maximizeWindow(); });
    QAction* restore = add(tr("Restore"), [this] { emit restoreWindow(); });
    QAction* hide = add(tr("Hide"), [this] { emit minimizeWindow(); });
    QAction* quit = add(tr("Quit"), [this] { requestQuit(); });
    trayMenu->addActions({start, stop});
    trayMenu->addSeparator();
    trayMenu->addActions({maximize, restore, hide});
    trayMenu->addSeparator();
    trayMenu->addAction(quit);
    trayIcon->setToolTip(tr("Protocol bridge"));
    trayIcon->setContextMenu(trayMenu.get());
    trayIcon->setVisible(true);
}

bool ViewModel::systemTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QMap<QString, ProtocolData> ViewModel::BuildProtocolDataSnapshot() const
{
    // Every protocol is asked before any answer is awaited, so protocols on
    // different threads answer side by side instead of one after another.
    const auto instances = runtime->Protocols()->Instances();
    QList<std::pair<QString, QFuture<ProtocolData>>> pending;
    pending.reserve(instances.size());
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        pending.append({it.key(), it.value()->GetProperties()});
    QMap<QString, ProtocolData> snapshot;
    for (const auto& [name, properties] : pending)
        snapshot.insert(name, properties.result());
    return snapshot;
}

bool ViewModel::BeginSave(QLatin1String what)
{
    if (runningSaves.contains(what))
        return false;
    runningSaves.append(what);
    emit savesRunningChanged();
    return true;
}

void ViewModel::EndSave(QLatin1String what)
{
    if (runningSaves.removeAll(what) > 0)
        emit savesRunningChanged();
}

void ViewModel::SyncProtocolModelFromRuntime()
{
    // One read per protocol gives the same rows as reading twice, and halves
    // the exchanges with an attached service.
    const QMap<QString, ProtocolData> snapshot = BuildProtocolDataSnapshot();
    QVariantMap rows;
    for (const ProtocolData& data : snapshot) {
        rows.insert(data.name, QVariantMap{{QStringLiteral("type"), ProtocolIf::GetStringTypeFromProtocolType(data.type)},
                                           {QStringLiteral("icon"), data.icon}});
    }
    protocolModel->RefreshFromMap(rows);
    // A protocol made again under a gone one's name fails anew.
    failureNotices.KeepOnly(snapshot.keys());
    for (const ProtocolData& data : snapshot) {
        protocolModel->SetProtocolTags(data.name, data.tags.keys());
        protocolModel->UpdateProtocolStatus(data.name, StatusText(data.connected));
        // A listing can be the only word that a protocol came up (a window
        // that attaches after it did): its next failure is news again.
        if (data.connected == ProtocolStatus::Connected)
            failureNotices.Forget(data.name);
    }
}

void ViewModel::PrepareForExit()
{
    runtime->PrepareForExit();
}

void ViewModel::logUserIn(QString email, QString pass)
{
    runtime->Session()->SignUserIn(email, pass);
}

void ViewModel::resetUserPassword(QString email)
{
    runtime->Session()->ResetUserPassword(email);
}

void ViewModel::GetSignInResponse(QString response)
{
    if (response == QLatin1String("USER_AUTENTICATED") && runtime->ApplySavedUser())
        RefreshExportConfigAllowed();
    emit authResponseChanged(response);
}

void ViewModel::changeProtocolStatus(QString name)
{
    runtime->Protocols()->ChangeProtocolStatus(name);
}

void ViewModel::connectAllProtocols()
{
    runtime->ConnectAll();
}

void ViewModel::disconnectAllProtocols()
{
    runtime->DisconnectAll();
}

void ViewModel::ProtocolConnectionStatus(QString name, QString status, bool user_requested)
{
    protocolModel->UpdateProtocolStatus(name, status);
    LogStatusChange(name, status);
    // Only the newest state of a protocol is worth a message kept for later.
    heldProtocolMessages.remove(name);

    if (status == QLatin1String("Connected")) {
        failureNotices.Forget(name);
        // Only a plain notice gives way to the good news; a question stays
        // open until the user answers it, and so does what the service did
        // after the window gave up on it.
        if (messageShowing && !answerAfterAllShown && messageBox->isVisible() &&
            messageBox->standardButtons() == QMessageBox::Ok) {
            messageBox->close();
            messageShowing = false;
        }
        return;
    }
    if (status == QLatin1String("Error")) {
        ProtocolManager* protocols = runtime->Protocols();
        const auto instance = protocols->Instances().value(name);
        const ProtocolData data = instance ? instance->GetProperties().result() : ProtocolData();
        const QString error = data.customData.value(QStringLiteral("LastConnectionError")).toString().trimmed();
        const QString message =
            error.isEmpty() ? tr("Check the protocol connection settings/driver and try again.") : error;
        TellProtocolFailure(name, status + QLatin1Char('\n') + error, tr("Protocol %1 failed to connect").arg(name),
                            message);
    } else if (status == QLatin1String("Disconnected") && !user_requested) {
        TellProtocolFailure(name, status, tr("Protocol %1 lost connection").arg(name), QString());
    }
}

void ViewModel::LogStatusChange(const QString& name, const QString& status)
{
    std::function<void(ProtocolData)> log = [name, status](ProtocolData data) {
        QString text = status;
        const QString error = data.customData.value(QStringLiteral("LastConnectionError")).toString().trimmed();
        if (status == QLatin1String("Error") && !error.isEmpty())
            text = QStringLiteral("%1: %2").arg(status, error);
        LogManager::Instance()->logProtocolStatusChanged(name, ProtocolIf::GetStringTypeFromProtocolType(data.type),
                                                         text);
    };
    if (runtime->Protocols()->NameExists(name))
        runtime->Protocols()->GetProtocolInfo(name, log);
}

void ViewModel::ShowCustomMessageNoBtns(QString title, QString msg)
{
    ShowCustomMessage(title, msg);
}

QVariantMap ViewModel::LinksUnavailable() const
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), tr("Links controller is unavailable.")}};
}

QVariantMap ViewModel::tagsLinkOpen(QString preferred_sender_protocol)
{
    return linksController ? linksController->open(preferred_sender_protocol) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkClose(bool save_changes)
{
    return linksController ? linksController->close(save_changes) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSelectSenderProtocol(QString protocol)
{
    return linksController ? linksController->selectSenderProtocol(protocol) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSelectSenderTag(QString tag)
{
    return linksController ? linksController->selectSenderTag(tag) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSelectDestinationProtocol(QString protocol)
{
    return linksController ? linksController->selectDestinationProtocol(protocol) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetDestinationTagFilter(QString filter)
{
    return linksController ? linksController->setDestinationTagFilter(filter) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSelectTagManagementProtocol(QString protocol)
{
    return linksController ? linksController->selectTagManagementProtocol(protocol) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetLink(QString destination_tag, bool linked)
{
    return linksController ? linksController->setLink(destination_tag, linked) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetBidirectional(QString destination_tag, bool bidirectional)
{
    return linksController ? linksController->setBidirectional(destination_tag, bidirectional) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkAddManagedTag(QString tag_name)
{
    return linksController ? linksController->addManagedTag(tag_name) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkRemoveManagedTag(QString tag_name)
{
    return linksController ? linksController->removeManagedTag(tag_name) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkOpenTagForm(QString protocol, QString tag_name)
{
    return linksController ? linksController->openTagForm(protocol, tag_name) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSubmitTagForm(QString protocol, QString original_tag, QVariantMap values)
{
    return linksController ? linksController->submitTagForm(protocol, original_tag, values) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkOpenLinkScriptForm(QString destination_tag)
{
    return linksController ? linksController->openLinkScriptForm(destination_tag) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSubmitLinkScriptForm(QString destination_tag, QVariantMap values)
{
    return linksController ? linksController->submitLinkScriptForm(destination_tag, values) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetMqttDashboardEnabled(QString protocol, bool enabled)
{
    return linksController ? linksController->setMqttDashboardEnabled(protocol, enabled) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetDashboardTagSelected(QString tag, bool selected)
{
    return linksController ? linksController->setDashboardTagSelected(tag, selected) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSetDashboardTagHistorySource(QString tag, QString history_source)
{
    return linksController ? linksController->setDashboardTagHistorySource(tag, history_source) : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkSaveMqttDashboard()
{
    return linksController ? linksController->saveMqttDashboard() : LinksUnavailable();
}

QVariantMap ViewModel::tagsLinkState()
{
    return linksController ? linksController->state() : LinksUnavailable();
}
