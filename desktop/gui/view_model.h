#pragma once

#include "protocol_data.h"
#include "runtime_facade.h"

#include <QMap>
#include <QMessageBox>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QWindow>

#include <memory>

class ProtocolModel;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The one object through which the window acts on the system ("manager" in
// QML). It owns the runtime (the attached service, or an in-process
// controller when none is handed in), the tray icon and the one message box
// every message goes through. Main thread only.
class ViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool exportConfigAllowed READ exportConfigAllowed NOTIFY exportConfigAllowedChanged)
    Q_PROPERTY(QString sessionRestoreState READ sessionRestoreState NOTIFY sessionRestoreStateChanged)

public:
    ViewModel(ProtocolModel* model, QObject* parent, std::unique_ptr<runtime::RuntimeFacade> runtime);
    ~ViewModel() override;

    bool exportConfigAllowed() const { return exportAllowed; }
    QString sessionRestoreState() const { return runtime->SessionRestoreState(); }

    // Rebuilds the list from the runtime's protocols, with tags and statuses.
    void SyncProtocolModelFromRuntime();
    void PrepareForExit();
    QMap<QString, ProtocolData> BuildProtocolDataSnapshot() const;
    runtime::RuntimeFacade& Runtime() { return *runtime; }
    // The box every message and question uses; visible while one is open.
    QMessageBox& MessageBox() { return *messageBox; }

    // Import and export pieces the window's buttons drive.
    // Imports a chosen file: checked first, then the save question, then
    // the runtime's import and the rebuilt list.
    void ImportConfigFile(const QString& path);
    QVariantMap ImportConfigFromPath(const QString& path);
    void CleanProtocols();
    // The save question before the protocols are replaced or dropped; true
    // when the caller may go on (Discard, or an export that was written).
    bool AskUserToSaveConfiguration();
    bool ExportConfigToPath(const QString& path);
    void SetExportConfigAllowed(bool allowed);

    Q_INVOKABLE void logUserIn(QString email, QString pass);
    Q_INVOKABLE void resetUserPassword(QString email);
    Q_INVOKABLE void changeProtocolStatus(QString name);
    Q_INVOKABLE void connectAllProtocols();
    Q_INVOKABLE void disconnectAllProtocols();
    Q_INVOKABLE bool exportConfig();
    Q_INVOKABLE void importConfig();
    Q_INVOKABLE bool isUserLoggedIn();
    Q_INVOKABLE void logUserOut();
    Q_INVOKABLE void visibilityChanged(QWindow::Visibility visibility);
    Q_INVOKABLE void showMessage(QString title, QString message);
    Q_INVOKABLE bool askConfirmation(QString title, QString message);
    Q_INVOKABLE QString consultLogs();
    Q_INVOKABLE bool deleteAllLogs();
    Q_INVOKABLE void requestQuit();
    Q_INVOKABLE bool systemTrayAvailable() const;

    // The links editor has not landed: each answers that it is unavailable.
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

    // The tags-and-links editor's side: what it loads and how its commit
    // reaches the runtime.
    QStringList getProtocolNamesForTagsModel() const;
    QVariantMap getProtocolLinksDataForTagsModel(const QString& protocol) const;
    bool applyTagsModelChanges(const QVariantList& payload);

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

    // One protocol's tags changed at once in the runtime.
    Q_INVOKABLE bool addProtocolTag(QString protocol_name, QString tag_name);
    Q_INVOKABLE bool removeProtocolTag(QString protocol, QString tag = QString());
    Q_INVOKABLE QVariantMap getProtocolTagScriptConfig(QString protocol_name, QString tag_name);
    Q_INVOKABLE bool setProtocolTagScriptConfig(QString protocol_name, QString tag_name, QVariantMap script_config);

signals:
    void sessionRestoreStateChanged();
    void authResponseChanged(QString response);
    void signOutUser();
    void restoreWindow();
    void maximizeWindow();
    void minimizeWindow();
    void quitApp();
    void exportConfigAllowedChanged();

public slots:
    int ShowCustomMessage(QString title, QString msg,
                          QMessageBox::StandardButtons standard_btn = QMessageBox::Ok,
                          QMessageBox::StandardButton default_btn = QMessageBox::Ok);

private slots:
    void GetSignInResponse(QString response);
    void ProtocolConnectionStatus(QString name, QString status, bool user_requested);
    void ShowCustomMessageNoBtns(QString title, QString msg);

private:
    void CreateTrayIcon();
    void RefreshExportConfigAllowed();
    void LogStatusChange(const QString& name, const QString& status);
    QString ConsultLogsByInterval();
    bool OpenLogsFolderInFileSystem() const;
    QVariantMap LinksUnavailable() const;

    struct LoadedProtocolPayload {
        QString protocolName;
        QStringList originalTags;
        QStringList workingTags;
        QMap<QString, QString> renamedTags;
        bool hasOriginalProtocolCustomData = false;
        QVariantMap originalProtocolCustomData;
        QVariantMap workingProtocolCustomData;
        QMap<QString, QVariantMap> workingTagConfigs;
        QMap<QString, ProtocolTagLink> workingLinks;
    };
    struct ProtocolLinksStagedData {
        QString protocolName;
        QStringList tags;
        QMap<QString, ProtocolTagLink> links;  // by staged link key
    };
    struct LinkSaveRequest {
        QMap<QString, ProtocolTagLink> links;  // by link name
        QSet<QString> bidirectionalLinks;
        QSet<QString> touchedLinks;
    };
    bool ParseTagsModelPayload(const QVariantList& payload, const QMap<QString, ProtocolData>& current,
                               QList<LoadedProtocolPayload>& parsed, QSet<QString>& deleted_targets);
    void ApplyLoadedPayloadToProtocolData(const LoadedProtocolPayload& payload, ProtocolData& data) const;
    void ApplyRenamedTagTargets(const QList<LoadedProtocolPayload>& payloads,
                                QMap<QString, ProtocolData>& protocols) const;
    void RemoveLinksToDeletedTargets(const QSet<QString>& deleted_targets,
                                     QMap<QString, ProtocolData>& protocols) const;
    QString BuildStagedLinkKey(const QString& source_tag, const QString& destination_protocol,
                               const QString& destination_tag) const;
    bool ParseStagedLinkKey(const QString& key, QString& source_tag, QString& destination_protocol,
                            QString& destination_tag) const;
    bool ReadProtocolData(const QString& name, ProtocolData& data) const;
    // Hands one changed protocol to the runtime and, once it is accepted,
    // its tag names to the row; a refusal leaves the row as it was.
    bool SaveProtocolTags(const QString& name, ProtocolData data);
    // Stores links keyed by staged link key on their source tags, by link
    // name; links of tags the data lacks are dropped.
    void ApplyStagedLinks(const QMap<QString, ProtocolTagLink>& links, ProtocolData& data) const;
    void ClearProtocolLinkEditSession();
    void ApplyStagedLinksToProtocolData(ProtocolData& data, const ProtocolLinksStagedData& staged) const;
    bool EnsureProtocolDataLoaded(const QString& name, QMap<QString, ProtocolData>& loaded) const;
    LinkSaveRequest BuildLinkSaveRequest(const QVariantList& links, const QString& sender_protocol,
                                         const QString& sender_tag,
                                         const QMap<QString, ProtocolTagLink>& current_links) const;
    bool PersistChangedProtocols(const QSet<QString>& names, const QMap<QString, ProtocolData>& loaded);
    bool ResolveTagForRemoval(const ProtocolData& data, const QString& requested, QString& resolved) const;
    void RemoveIncomingLinksForTarget(const QString& target, QMap<QString, ProtocolData>& loaded,
                                      QSet<QString>& changed) const;
    void ShowTagsLinksMessage(const QString& title, const QString& text);
    void ShowRefusedChange(const QString& title);

    quint64 configurationGeneration = 0;
    std::unique_ptr<runtime::RuntimeFacade> runtime;
    std::unique_ptr<QMessageBox> messageBox;
    std::unique_ptr<QMenu> trayMenu;
    QSystemTrayIcon* trayIcon = nullptr;
    ProtocolModel* protocolModel;
    bool exportAllowed = true;
    bool windowHidden = false;
    bool messageShowing = false;
    // Set while the user's own request stops the service: the connection it
    // drops is expected, and a box about it would hold up quitting.
    bool stoppingService = false;
    bool linkEditSessionActive = false;
    QMap<QString, ProtocolLinksStagedData> stagedProtocols;
};
