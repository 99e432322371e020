#include "view_model.h"

#include "discovery_run.h"
#include "log_file_watch.h"
#include "log_manager.h"
#include "protocol_discovery_manager.h"
#include "protocol_if.h"
#include "protocol_manager.h"
#include "protocol_model.h"
#include "runtime_controller.h"
#include "status_text.h"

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
    connect(runtime.get(), &runtime::RuntimeFacade::connectionLost, this, [this] {
        if (stoppingService)
            return;
        ShowCustomMessage(tr("Korvane service"), tr("The connection to the Korvane service was lost. Reconnecting..."));
    });
    runtime::AuthFacade* session = runtime->Session();
    connect(session, &runtime::AuthFacade::SignInResponse, this, &ViewModel::GetSignInResponse);
    connect(session, &runtime::AuthFacade::SignOutUser, this, &ViewModel::signOutUser);
    ProtocolManager* protocols = runtime->Protocols();
    connect(protocols, &ProtocolManager::ProtocolStatusChanged, this, &ViewModel::ProtocolConnectionStatus);
    connect(protocols, &ProtocolManager::ShowMessageToUser, this, &ViewModel::ShowCustomMessageNoBtns);

    CreateTrayIcon();
    // Live logs of the in-process runtime follow the log writer; the
    // service's logs are read on the logs window's own tick.
    if (!runtime->IsAttachedToService())
        connect(new LogFileWatch(this), &LogFileWatch::written, this, &ViewModel::logFilesWritten);
}

ViewModel::~ViewModel()
{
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
    const auto instances = runtime->Protocols()->Instances();
    QMap<QString, ProtocolData> snapshot;
    for (auto it = instances.cbegin(); it != instances.cend(); ++it)
        snapshot.insert(it.key(), it.value()->GetProperties().result());
    return snapshot;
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
    for (const ProtocolData& data : snapshot) {
        protocolModel->SetProtocolTags(data.name, data.tags.keys());
        protocolModel->UpdateProtocolStatus(data.name, StatusText(data.connected));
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

    if (messageShowing && status == QLatin1String("Connected")) {
        // Only a plain notice gives way to the good news; a question stays
        // open until the user answers it.
        if (messageBox->isVisible() && messageBox->standardButtons() == QMessageBox::Ok) {
            messageBox->close();
            messageShowing = false;
        }
        return;
    }
    if (status == QLatin1String("Error")) {
        ProtocolManager* protocols = runtime->Protocols();
        const auto instance = protocols->Instances().value(name);
        const ProtocolData data = instance ? instance->GetProperties().result() : ProtocolData();
        QString message = data.customData.value(QStringLiteral("LastConnectionError")).toString().trimmed();
        if (message.isEmpty())
            message = tr("Check the protocol connection settings/driver and try again.");
        ShowCustomMessage(tr("Protocol %1 failed to connect").arg(name), message);
    } else if (status == QLatin1String("Disconnected") && !user_requested) {
        ShowCustomMessage(tr("Protocol %1 lost connection").arg(name), QString());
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

QVariantMap ViewModel::tagsLinkOpen(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkClose(bool) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSelectSenderProtocol(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSelectSenderTag(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSelectDestinationProtocol(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetDestinationTagFilter(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSelectTagManagementProtocol(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetLink(QString, bool) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetBidirectional(QString, bool) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkAddManagedTag(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkRemoveManagedTag(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkOpenTagForm(QString, QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSubmitTagForm(QString, QString, QVariantMap) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkOpenLinkScriptForm(QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSubmitLinkScriptForm(QString, QVariantMap) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetMqttDashboardEnabled(QString, bool) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetDashboardTagSelected(QString, bool) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSetDashboardTagHistorySource(QString, QString) { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkSaveMqttDashboard() { return LinksUnavailable(); }
QVariantMap ViewModel::tagsLinkState() { return LinksUnavailable(); }
