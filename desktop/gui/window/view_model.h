#pragma once

#include "protocol_data.h"
#include "forms/form_rules_controller.h"
#include "messages/window_messages.h"
#include "runtime_facade.h"
#include "tags_links/tags_links_window.h"

#include <QFuture>
#include <QJSValue>
#include <QMap>
#include <QMessageBox>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class AiReportController;
class ConnectionsController;
class DashboardController;
class DiscoveryController;
class LogsController;
class ProtocolModel;
class ProtocolTagsController;
class QAction;
class QMenu;
class QSystemTrayIcon;
class ServiceStateController;
class SessionController;
class TagsLinkController;
class WindowSaves;

// The one object through which the window acts on the system ("manager" in
// QML). It owns the runtime (the attached service, or an in-process
// controller when none is handed in), the tray icon, the one message box
// every message goes through and the one save path every change takes; each
// feature's state lives in its own controller, to which its calls are handed
// on. Main thread only.
class ViewModel : public QObject, private TagsLinksWindow {
    Q_OBJECT
    Q_PROPERTY(bool exportConfigAllowed READ exportConfigAllowed NOTIFY exportConfigAllowedChanged)
    Q_PROPERTY(QString sessionRestoreState READ sessionRestoreState NOTIFY sessionRestoreStateChanged)
    // Why this process could not restore the saved session; empty when it
    // did, or when an attached service restores it (and retries).
    Q_PROPERTY(QString sessionRestoreFailure READ sessionRestoreFailure NOTIFY sessionRestoreStateChanged)
    // "" while the runtime answers; "stopped" after the attached service
    // said it stopped, "lost" after its connection broke otherwise.
    Q_PROPERTY(QString serviceState READ serviceState NOTIFY serviceStateChanged)
    // Messages about protocols wait while this is false (the user is not
    // signed in, or the welcome box is still to be answered); set by the
    // main window.
    // The changes sent without a dialog of their own waiting for them
    // ("discovery", "import", "tags") whose answer is still to come: the
    // window shows them as saving and starts no second one meanwhile.
    Q_PROPERTY(QStringList savesRunning READ savesRunning NOTIFY savesRunningChanged)
    Q_PROPERTY(bool protocolMessagesAllowed READ protocolMessagesAllowed WRITE setProtocolMessagesAllowed NOTIFY
                   protocolMessagesAllowedChanged)

public:
    ViewModel(ProtocolModel* model, QObject* parent, std::unique_ptr<runtime::RuntimeFacade> runtime);
    ~ViewModel() override;

    bool exportConfigAllowed() const;
    QString sessionRestoreState() const { return runtime->SessionRestoreState(); }
    QString sessionRestoreFailure() const { return runtime->SessionRestoreFailure(); }
    QString serviceState() const;
    QStringList savesRunning() const;
    bool protocolMessagesAllowed() const;
    void setProtocolMessagesAllowed(bool allowed);

    // Rebuilds the list from the runtime's protocols, with tags and statuses.
    void SyncProtocolModelFromRuntime();
    void PrepareForExit();
    QMap<QString, ProtocolData> BuildProtocolDataSnapshot() const;
    runtime::RuntimeFacade& Runtime() { return *runtime; }
    // The box every message and question uses; visible while one is open.
    QMessageBox& MessageBox() { return messages->Box(); }

    // Import and export pieces the window's buttons drive.
    // Imports a chosen file: checked first, then the save question (in
    // process only: an attached service holds what the window shows), then
    // the runtime's import and, once it is answered, the rebuilt list.
    void ImportConfigFile(const QString& path);
    void CleanProtocols();
    // The save question before the protocols are replaced or dropped,
    // answered after this returned: true when the caller may go on
    // (Discard, or an export that was written).
    void AskUserToSaveConfiguration(std::function<void(bool)> answered);
    bool ExportConfigToPath(const QString& path);
    void SetExportConfigAllowed(bool allowed);

    Q_INVOKABLE void logUserIn(QString email, QString pass);
    Q_INVOKABLE void resetUserPassword(QString email);
    // The buttons' calls that wait for the service or open a box or a file
    // dialog run once the button's handler has returned: the rows and pages
    // whose button was pressed may change or go meanwhile, and act on the
    // protocol named, looked up again.
    Q_INVOKABLE void changeProtocolStatus(QString name);
    Q_INVOKABLE void connectAllProtocols();
    Q_INVOKABLE void disconnectAllProtocols();
    Q_INVOKABLE void exportConfig();
    Q_INVOKABLE void importConfig();
    Q_INVOKABLE bool isUserLoggedIn();
    Q_INVOKABLE void logUserOut();
    // The Log out button: asks once the button's handler has returned, and signs out once the
    // user agreed; the service's answers still wait in nested loops during which the signed-out
    // page may replace the one whose button was pressed. A second press meanwhile does nothing.
    Q_INVOKABLE void askToLogOut();
    Q_INVOKABLE void visibilityChanged(QWindow::Visibility visibility);
    // The box's window title, where given, says what the message is (the program's name alone
    // when none is). Returns at once; onClosed, where given, runs once the box closed (or at once
    // when none could open).
    Q_INVOKABLE void showMessage(QString title, QString message, QString windowTitle = QString(),
                                 QJSValue onClosed = QJSValue());
    // Asks title with Yes and No and returns at once; onConfirmed runs once
    // the user answered Yes.
    Q_INVOKABLE void askConfirmation(QString title, QString message, QJSValue onConfirmed);
    // Asks how to consult the logs once the caller returned; logsConsulted
    // tells what to show.
    Q_INVOKABLE void consultLogs();
    Q_INVOKABLE bool deleteAllLogs();
    Q_INVOKABLE void requestQuit();
    Q_INVOKABLE bool systemTrayAvailable() const;

    // The catalogue and the protocol form: which types the wizard offers,
    // their form schemas and icons, and the tags a protocol has.
    Q_INVOKABLE QStringList getProtocolsForConnectionType(QString type) const;
    Q_INVOKABLE QStringList getAvailableProtocols(QString type);
    Q_INVOKABLE bool protocolSupportsTags(QString protocol_type) const;
    Q_INVOKABLE QStringList getProtocolTags(QString protocol_name);
    Q_INVOKABLE QVariantMap getProtocolFormConfig(const QString protocol_type) const;
    Q_INVOKABLE QString getIconForProtocol(QString typeStr) const;

    // Creating, changing and removing one protocol. The request forms answer
    // later with protocolConfigurationFinished carrying the returned id.
    Q_INVOKABLE void addNewProtocol(QString type, QVariantMap config);
    Q_INVOKABLE void updateProtocol(QString current_name, QString type, QVariantMap config);
    Q_INVOKABLE QString requestCreateProtocol(QString type, QVariantMap config);
    Q_INVOKABLE QString requestUpdateProtocol(QString current_name, QString type, QVariantMap config);
    Q_INVOKABLE void requestProtocolFormData(QString protocol_name);
    // The links to it go first, then the protocol; protocolConnectionRemoved
    // says when it is gone. A refusal is told by a box and removes nothing.
    Q_INVOKABLE void removeProtocolConnection(QString name);
    Q_INVOKABLE QVariantMap workspaceSummary() const;
    // Whether what a status line told of a past action is still so
    // (PastActionClaim): the page drops a line that another client made untrue.
    Q_INVOKABLE bool pastActionStillTrue(QVariantMap claim) const;

    // Network scans of the local subnets, and the devices found turned into
    // protocols.
    Q_INVOKABLE void startProtocolDiscoveryScan(QString scan_mode = QStringLiteral("safe"));
    Q_INVOKABLE QStringList getAuthorizedLocalSubnets() const;
    Q_INVOKABLE void cancelProtocolDiscoveryScan();
    Q_INVOKABLE bool isProtocolDiscoveryRunning() const;
    Q_INVOKABLE QVariantMap getLastProtocolDiscoveryDiagnostics() const;
    // Answers {"saving": true} while the service has still to take the
    // protocols (protocolDiscoverySelectionsSaved then brings the result),
    // {"busy": true} while an earlier save runs, else the result.
    Q_INVOKABLE QVariantMap saveProtocolDiscoverySelections(QVariantList selections);
    QString BuildUniqueProtocolName(const QString& wanted) const;

    // Whether the protocol was made; an attached service answers later.
    QFuture<bool> AddProtocolConfiguration(const QString& type, const QVariantMap& config,
                                           const QString& request_id);
    void UpdateProtocolConfiguration(const QString& current_name, const QString& type, const QVariantMap& config,
                                     const QString& request_id);
    void RejectProtocolConfiguration(const QString& request_id, const QString& protocol_name,
                                     const QString& message);
    // Every link to name written away as one change; whether it went in.
    QFuture<bool> RemoveLinksToDeletedProtocol(const QString& name);
    bool CheckProtocolConnectionDataForCreation(const ProtocolData& data) const;
    void GetProtocolInfo(const QString& name, std::function<void(ProtocolData)> callback);

    // The links editor's calls, each answered by its controller unchanged.
    Q_INVOKABLE QVariantMap tagsLinkOpen(QString preferred_sender_protocol = QString());
    Q_INVOKABLE QVariantMap tagsLinkClose(bool save_changes);
    Q_INVOKABLE QVariantMap tagsLinkSelectSenderProtocol(QString protocol);
    Q_INVOKABLE QVariantMap tagsLinkSelectSenderTag(QString tag);
    Q_INVOKABLE QVariantMap tagsLinkSelectDestinationProtocol(QString protocol);
    Q_INVOKABLE QVariantMap tagsLinkSetDestinationTagFilter(QString filter);
    Q_INVOKABLE QVariantMap tagsLinkSelectTagManagementProtocol(QString protocol);
    Q_INVOKABLE QVariantMap tagsLinkSetLink(QString destination_tag, bool linked);
    Q_INVOKABLE QVariantMap tagsLinkSetBidirectional(QString destination_tag, bool bidirectional);
    Q_INVOKABLE QVariantMap tagsLinkAddManagedTag(QString tag_name);
    Q_INVOKABLE QVariantMap tagsLinkRemoveManagedTag(QString tag_name = QString());
    Q_INVOKABLE QVariantMap tagsLinkOpenTagForm(QString protocol, QString tag_name = QString());
    Q_INVOKABLE QVariantMap tagsLinkSubmitTagForm(QString protocol, QString original_tag, QVariantMap values);
    Q_INVOKABLE QVariantMap tagsLinkOpenLinkScriptForm(QString destination_tag);
    Q_INVOKABLE QVariantMap tagsLinkSubmitLinkScriptForm(QString destination_tag, QVariantMap values);
    Q_INVOKABLE QVariantMap tagsLinkSetMqttDashboardEnabled(QString protocol, bool enabled);
    Q_INVOKABLE QVariantMap tagsLinkSetDashboardTagSelected(QString tag, bool selected);
    Q_INVOKABLE QVariantMap tagsLinkSetDashboardTagHistorySource(QString tag, QString history_source);
    Q_INVOKABLE QVariantMap tagsLinkSaveMqttDashboard();
    Q_INVOKABLE QVariantMap tagsLinkState();

    // Describes, generates, compiles and uploads the named MQTT protocol's
    // dashboard in the background; the end comes as mqttDashboardSaveFinished.
    Q_INVOKABLE QVariantMap StartGenerateAndUploadMqttDashboard(const QString& protocol);
    bool IsMqttDashboardSaveRunning() const;
    // AI report settings of SQL protocols (the report wizard).
    Q_INVOKABLE bool isProtocolAiReportEnabled(QString protocol_name) const;
    Q_INVOKABLE QVariantMap getProtocolReportConfig(QString protocol_name) const;
    // As getProtocolReportConfig, the configurations without their items,
    // which getProtocolReportItems then gives one configuration at a time.
    Q_INVOKABLE QVariantMap getProtocolReportOutline(QString protocol_name) const;
    Q_INVOKABLE QVariantList getProtocolReportItems(QString protocol_name, QString report_name) const;
    // A save or delete is answered {"ok": true} once it is in, {"ok": false,
    // "error"} when refused, or {"saving": true} while an attached service
    // has still to answer: reportSettingsSaveFinished then brings one of the
    // other two. Another save meanwhile is refused.
    Q_INVOKABLE QVariantMap saveProtocolReportConfig(QString protocol_name, QVariantMap config);
    // The configurations in order, written as one change (the last one
    // saved stays the active one).
    Q_INVOKABLE QVariantMap saveProtocolReportConfigs(QString protocol_name, QVariantList configs);
    Q_INVOKABLE QVariantMap deleteProtocolReportConfig(QString protocol_name, QString report_name);
    // The tags-and-links editor's side: what it loads and how its commit
    // reaches the runtime.
    QStringList getProtocolNamesForTagsModel() const;
    QVariantMap getProtocolLinksDataForTagsModel(const QString& protocol) const;
    // The editor's commit, made to the protocols as they are now; whether it
    // went in, once it is in.
    bool applyTagsModelChanges(const QVariantList& payload);
    // The links editor's session, which the editor's calls below go to.
    TagsLinkController& LinksEditor() { return *linksController; }

    // A staged session over tags and links: nothing reaches the runtime
    // before the commit.
    Q_INVOKABLE bool beginProtocolLinkEditSession(QString sender_protocol = QString(), QString sender_tag = QString());
    Q_INVOKABLE void cancelProtocolLinkEditSession();
    Q_INVOKABLE bool commitProtocolLinkEditSession();
    Q_INVOKABLE bool stageAddProtocolTag(QString protocol_name, QString tag_name);
    Q_INVOKABLE bool stageRemoveProtocolTag(QString protocol_name, QString tag_name = QString());
    Q_INVOKABLE bool stageSetProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links);

    // One sender tag's links, read from the staged session and saved at once
    // (or staged while a session is active).
    Q_INVOKABLE QVariantMap getProtocolLinkEditorData(QString sender_protocol, QString sender_tag = QString());
    Q_INVOKABLE void saveProtocolTagLinks(QString sender_protocol, QString sender_tag, QVariantList links);

    // One protocol's tags changed at once in the runtime. True when the
    // change was made, or sent to an attached service (protocolTagsSaved
    // then says whether it went in); false when it was refused.
    Q_INVOKABLE bool addProtocolTag(QString protocol_name, QString tag_name);
    Q_INVOKABLE bool removeProtocolTag(QString protocol, QString tag = QString());
    Q_INVOKABLE QVariantMap getProtocolTagScriptConfig(QString protocol_name, QString tag_name);
    Q_INVOKABLE bool setProtocolTagScriptConfig(QString protocol_name, QString tag_name, QVariantMap script_config);

    // The rules of the protocol, tag and script forms, handed on to the one
    // place that holds them.
    Q_INVOKABLE QVariantMap formInitialValues(const QVariantList& fields, const QVariantMap& stored) const;
    Q_INVOKABLE QVariantMap formState(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariantMap formReturnedValues(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariantMap formValuesAfterPick(const QVariantMap& field, const QVariantMap& values,
                                                const QVariant& value) const;
    Q_INVOKABLE QVariant formOptionValue(const QVariant& option) const;
    Q_INVOKABLE int formOptionIndex(const QVariantList& options, const QVariant& value) const;
    Q_INVOKABLE bool formSwitchValue(const QVariant& value) const;
    Q_INVOKABLE QStringList formListValue(const QVariant& value) const;
    Q_INVOKABLE QVariantMap formNumberLimits(const QVariantMap& field) const;
    Q_INVOKABLE QVariantMap tagFormState(const QVariantList& fields, const QVariantMap& values) const;
    Q_INVOKABLE QVariant tagFormTypedNumber(const QString& text) const;
    Q_INVOKABLE int tagFormOptionIndex(const QVariantList& options, const QVariant& value) const;
    Q_INVOKABLE QVariantMap scriptFormEmptyValues() const;
    Q_INVOKABLE QVariantMap scriptFormValuesOf(const QVariantMap& values) const;
    Q_INVOKABLE bool scriptFormHasScript(const QVariantMap& values) const;
    Q_INVOKABLE bool scriptFormTimeoutValid(const QVariantMap& values) const;
    Q_INVOKABLE int scriptFormTypedTimeout(const QString& text) const;
    Q_INVOKABLE QVariantList scriptFormOutputTypes() const;
    Q_INVOKABLE int scriptFormOutputTypeIndex(const QVariant& value) const;

signals:
    void sessionRestoreStateChanged();
    void serviceStateChanged();
    void protocolMessagesAllowedChanged();
    void authResponseChanged(QString response);
    void signOutUser();
    void restoreWindow();
    void maximizeWindow();
    void minimizeWindow();
    void quitApp();
    void exportConfigAllowedChanged();
    void mqttDashboardSaveFinished(QVariantMap result);
    // The links editor's save that tagsLinkClose answered with "saving" ended
    // (the answer tagsLinkClose gives when the save ends at once).
    void tagsLinkSaveFinished(QVariantMap answer);
    // A report settings save or delete answered with "saving" ended.
    void reportSettingsSaveFinished(QString protocol_name, QVariantMap answer);
    // This process's log writer has just written lines (in-process runtime).
    void logFilesWritten();
    void protocolConfigurationFinished(QString request_id, bool accepted, QString protocol_name, QString error);
    void protocolFormDataReady(QString protocol_name, QString protocol_type, QVariantMap values);
    void protocolDiscoveryRunningChanged(bool running);
    void protocolDiscoveryProgressChanged(int percent, QString phrase);
    void protocolDiscoveryResultsReady(QVariantList results);
    void protocolDiscoveryError(QString message);
    // A save that saveProtocolDiscoverySelections answered with "saving" ended.
    void protocolDiscoverySelectionsSaved(QVariantMap result);
    void protocolConnectionRemoved(QString name);
    // The data of the runtime's protocols may have changed (tags, links,
    // settings), whoever changed it: the views built from it read it again.
    void protocolsDataChanged();
    // The answer to consultLogs: the lines of the interval chosen, or
    // "__CANCELED__", "__OPENED_FOLDER__" or "__REAL_TIME__".
    void logsConsulted(QString result);
    // A tags change sent to an attached service was answered.
    void protocolTagsSaved(bool accepted);
    void savesRunningChanged();
    // The service answered a change after the window gave up waiting for
    // it: text says what became of it, made whether the service made it,
    // protocol the one it was about (empty when not about one). What the
    // window said of the change meanwhile is replaced by it.
    void changeAnsweredAfterAll(QString text, bool made, QString protocol);

public slots:
    // A notice, shown without waiting for it to close; whether it is shown.
    bool ShowCustomMessage(QString title, QString msg,
                          QMessageBox::StandardButtons standard_btn = QMessageBox::Ok,
                          QMessageBox::StandardButton default_btn = QMessageBox::Ok,
                          QString window_title = QString());

private:
    // Runs act once the caller (a button's handler) has returned.
    void AfterHandler(std::function<void()> act);
    void CreateTrayIcon();
    void SetupSession();
    void SetupConnections();
    // The scans, which make the devices they found into protocols as the
    // protocol form would.
    void SetupDiscovery();
    QVariantMap LinksUnavailable() const;

    // The rest of the window as the tags and links feature sees it.
    QMap<QString, ProtocolData> ProtocolSnapshot() const override;
    void ShowProtocolTags(const QString& protocol, const QStringList& tags) override;
    void Tell(const QString& title, const QString& text) override;
    bool BeginTagsSave() override;
    void EndTagsSave() override;
    bool TagsSaveRunning() const override;
    runtime::ProtocolWrite ChangedFromOpened(const QString& name, ProtocolData data,
                                             QMap<QString, quint64>& revisions) const override;
    bool Settled(QFuture<bool> future) const override;

    std::unique_ptr<runtime::RuntimeFacade> runtime;
    std::unique_ptr<WindowMessages> messages;
    std::unique_ptr<WindowSaves> saves;
    std::unique_ptr<QMenu> trayMenu;
    std::unique_ptr<ProtocolTagsController> protocolTags;
    std::unique_ptr<DashboardController> dashboards;
    std::unique_ptr<TagsLinkController> linksController;
    std::unique_ptr<SessionController> sessionController;
    std::unique_ptr<ConnectionsController> connectionsController;
    std::unique_ptr<ServiceStateController> serviceStateController;
    std::unique_ptr<LogsController> logsController;
    std::unique_ptr<AiReportController> aiReportController;
    std::unique_ptr<DiscoveryController> discoveryController;
    FormRulesController formRules;
    QSystemTrayIcon* trayIcon = nullptr;
    ProtocolModel* protocolModel;
};
