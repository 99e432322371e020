#include "window/view_model.h"

#include "ai_report/ai_report_controller.h"
#include "connections/connections_controller.h"
#include "dashboards/dashboard_controller.h"
#include "discovery/discovery_controller.h"
#include "logs/logs_controller.h"
#include "protocol_discovery_manager.h"
#include "runtime_controller.h"
#include "saving/window_saves.h"
#include "service_state/service_state_controller.h"
#include "session/session_controller.h"
#include "tags_links/protocol_tags_controller.h"
#include "tags_links/tags_link_controller.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

ViewModel::ViewModel(ProtocolModel* model, QObject* parent, std::unique_ptr<runtime::RuntimeFacade> handedIn)
    : QObject(parent), runtime(std::move(handedIn)), protocolModel(model)
{
    if (!runtime)
        runtime = std::make_unique<runtime::RuntimeController>();
    messages = std::make_unique<WindowMessages>();
    saves = std::make_unique<WindowSaves>(*runtime, *messages);
    connect(saves.get(), &WindowSaves::runningChanged, this, &ViewModel::savesRunningChanged);
    connect(saves.get(), &WindowSaves::answeredAfterAll, this, &ViewModel::changeAnsweredAfterAll);

    connect(runtime.get(), &runtime::RuntimeFacade::sessionRestoreStateChanged, this,
            &ViewModel::sessionRestoreStateChanged);
    SetupConnections();
    serviceStateController = std::make_unique<ServiceStateController>(*runtime, *protocolModel, *messages);
    connect(serviceStateController.get(), &ServiceStateController::stateChanged, this,
            &ViewModel::serviceStateChanged);
    aiReportController = std::make_unique<AiReportController>(*runtime);
    connect(aiReportController.get(), &AiReportController::saveFinished, this, &ViewModel::reportSettingsSaveFinished);
    SetupDiscovery();
    SetupSession();

    // The tags, links and dashboards, each reaching the others only through
    // what it is handed here; they go with the view model, before the
    // runtime they change.
    TagsLinksWindow& window = *this;
    protocolTags = std::make_unique<ProtocolTagsController>(*runtime, window);
    connect(protocolTags.get(), &ProtocolTagsController::tagsSaved, this, &ViewModel::protocolTagsSaved);
    dashboards = std::make_unique<DashboardController>(
        *runtime, [this](const QVariantList& payload) { return protocolTags->CommitTagsModelChanges(payload); });
    connect(dashboards.get(), &DashboardController::saveFinished, this, &ViewModel::mqttDashboardSaveFinished);
    linksController = std::make_unique<TagsLinkController>(nullptr);
    linksController->SetSource(protocolTags.get());
    linksController->SetDashboard(dashboards.get());
    connect(linksController.get(), &TagsLinkController::saveFinished, this, &ViewModel::tagsLinkSaveFinished);

    CreateTrayIcon();
    logsController = std::make_unique<LogsController>(*messages, !runtime->IsAttachedToService());
    connect(logsController.get(), &LogsController::filesWritten, this, &ViewModel::logFilesWritten);
}

ViewModel::~ViewModel()
{
    linksController.reset();
    dashboards.reset();
    protocolTags.reset();
    sessionController.reset();
    discoveryController.reset();
    aiReportController.reset();
    logsController.reset();
    serviceStateController.reset();
    connectionsController.reset();
    trayIcon->hide();
    trayIcon->setContextMenu(nullptr);
    trayMenu.reset();
    saves.reset();
    messages.reset();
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
    // Worded as the window's own buttons, and run as they are.
    QAction* start = add(tr("Connect all"), [this] { connectAllProtocols(); });
    QAction* stop = add(tr("Disconnect all"), [this] { disconnectAllProtocols(); });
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
    messages->SetTrayIcon(trayIcon);
}

bool ViewModel::ShowCustomMessage(QString title, QString msg, QMessageBox::StandardButtons standard_btn,
                                  QMessageBox::StandardButton default_btn, QString window_title)
{
    return messages->Show(title, msg, standard_btn, default_btn, window_title);
}

void ViewModel::showMessage(QString title, QString message, QString windowTitle, QJSValue onClosed)
{
    messages->Show(title, message, QMessageBox::Ok, QMessageBox::Ok, windowTitle,
                   [onClosed](QMessageBox::StandardButton) mutable {
                       if (onClosed.isCallable())
                           onClosed.call();
                   });
}

void ViewModel::askConfirmation(QString title, QString message, QJSValue onConfirmed)
{
    messages->Show(title, message, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QString(),
                   [onConfirmed](QMessageBox::StandardButton answer) mutable {
                       if (answer == QMessageBox::Yes && onConfirmed.isCallable())
                           onConfirmed.call();
                   });
}

void ViewModel::AfterHandler(std::function<void()> act)
{
    QMetaObject::invokeMethod(this, std::move(act), Qt::QueuedConnection);
}

void ViewModel::visibilityChanged(QWindow::Visibility visibility)
{
    messages->SetWindowHidden(visibility == QWindow::Hidden);
}

bool ViewModel::systemTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void ViewModel::PrepareForExit()
{
    runtime->PrepareForExit();
}

QStringList ViewModel::savesRunning() const
{
    return saves->Running();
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
