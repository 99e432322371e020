#pragma once

#include "protocol_data.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class ProtocolFailureMessages;
class ProtocolModel;
class WindowMessages;
class WindowSaves;
namespace runtime {
class RuntimeFacade;
}

// The protocol list as the window shows it, kept in step with the runtime:
// the rows and their states, the failures told, the catalogue the wizard
// offers, creating, changing and removing a protocol, import and export.
// Main thread only.
class ConnectionsController : public QObject {
    Q_OBJECT

public:
    // runtime, rows, saves and messages must outlive it; export_allowed
    // says whether the signed-in user may export the configuration.
    ConnectionsController(runtime::RuntimeFacade& runtime, ProtocolModel& rows, WindowSaves& saves,
                          WindowMessages& messages, std::function<bool()> export_allowed, QObject* parent = nullptr);
    ~ConnectionsController() override;

    // Messages about protocols wait while this is false.
    bool MessagesAllowed() const;
    void SetMessagesAllowed(bool allowed);
    // The protocols are about to be replaced or dropped: requests made for
    // them are answered as stale.
    void ForgetPendingRequests() { ++configurationGeneration; }

    // Rebuilds the list from the runtime's protocols, with tags and statuses.
    void SyncProtocolModelFromRuntime();
    QMap<QString, ProtocolData> BuildProtocolDataSnapshot() const;
    void GetProtocolInfo(const QString& name, std::function<void(ProtocolData)> callback);
    void changeProtocolStatus(const QString& name);
    void connectAllProtocols();
    void disconnectAllProtocols();
    QVariantMap workspaceSummary() const;

    // The catalogue and the protocol form: which types the wizard offers,
    // their form schemas and icons, and the tags a protocol has.
    QStringList getProtocolsForConnectionType(const QString& type) const;
    QStringList getAvailableProtocols(const QString& type) const;
    bool protocolSupportsTags(const QString& protocol_type) const;
    QStringList getProtocolTags(const QString& protocol_name) const;
    QVariantMap getProtocolFormConfig(const QString& protocol_type) const;
    QString getIconForProtocol(const QString& type) const;

    // Creating, changing and removing one protocol. The request forms answer
    // later with protocolConfigurationFinished carrying the returned id.
    QString requestCreateProtocol(const QString& type, const QVariantMap& config);
    QString requestUpdateProtocol(const QString& current_name, const QString& type, const QVariantMap& config);
    void requestProtocolFormData(const QString& protocol_name);
    // Whether the protocol was made; an attached service answers later.
    QFuture<bool> AddProtocolConfiguration(const QString& type, const QVariantMap& config,
                                           const QString& request_id);
    void UpdateProtocolConfiguration(const QString& current_name, const QString& type, const QVariantMap& config,
                                     const QString& request_id);
    void RejectProtocolConfiguration(const QString& request_id, const QString& protocol_name,
                                     const QString& message);
    bool CheckProtocolConnectionDataForCreation(const ProtocolData& data) const;
    // The links to it go first, then the protocol; protocolConnectionRemoved
    // says when it is gone. A refusal is told by a box and removes nothing.
    void removeProtocolConnection(const QString& name);
    // Every link to name written away as one change; whether it went in.
    QFuture<bool> RemoveLinksToDeletedProtocol(const QString& name);

    // Import and export of the whole configuration.
    bool exportConfig();
    bool ExportConfigToPath(const QString& path);
    void importConfig();
    // Imports a chosen file: checked first, then the save question (in
    // process only: an attached service holds what the window shows), then
    // the runtime's import and, once it is answered, the rebuilt list.
    void ImportConfigFile(const QString& path);
    void CleanProtocols();
    // The save question before the protocols are replaced or dropped,
    // answered after this returned: true when the caller may go on
    // (Discard, or an export that was written), the protocols then gone.
    void AskUserToSaveConfiguration(std::function<void(bool)> answered);

signals:
    void messagesAllowedChanged();
    void protocolConfigurationFinished(QString request_id, bool accepted, QString protocol_name, QString error);
    void protocolFormDataReady(QString protocol_name, QString protocol_type, QVariantMap values);
    void protocolConnectionRemoved(QString name);
    // The data of the runtime's protocols may have changed, whoever changed
    // it: what the window built from it is to be built again.
    void protocolsDataChanged();

private:
    // The runtime's import of path, the list rebuilt once it is answered.
    void StartImport(const QString& path);
    void ProtocolConnectionStatus(const QString& name, const QString& status, bool user_requested);
    // The protocol's last connection error as it reported it; empty when none.
    QString LastConnectionError(const QString& name) const;
    void LogStatusChange(const QString& name, const QString& status);
    QFuture<bool> CreateNewProtocolConnection(ProtocolData data, const QString& request_id);
    // A new protocol made in the runtime; whether it was.
    QFuture<bool> CreateProtocol(const ProtocolData& data);
    // The form's change of the protocol named past_name; its rows follow once
    // it is in, and request_id (when given) is answered.
    void ProtocolChanged(ProtocolData data, const QString& past_name, const QString& request_id);
    // One protocol written whole, renamed when data names another.
    QFuture<bool> WriteProtocolForm(const QString& past_name, ProtocolData data);

    runtime::RuntimeFacade& runtime;
    ProtocolModel& rows;
    WindowSaves& saves;
    WindowMessages& messages;
    std::function<bool()> exportAllowed;
    std::unique_ptr<ProtocolFailureMessages> failureMessages;
    quint64 configurationGeneration = 0;
    // Protocols seen connected since they were last started by the user:
    // only these can lose a connection.
    QSet<QString> cameUp;
};
