#pragma once

#include "answer_size.h"
#include "auth_handler.h"
#include "configuration_store.h"
#include "credential_store.h"
#include "protocol_configuration.h"
#include "protocol_listing.h"
#include "report_settings_change.h"
#include "runtime_facade.h"
#include "secret_fields.h"
#include "service_health.h"
#include "service_paths.h"
#include "shutdown_coordinator.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace runtime {

// The runtime itself: owns the account session, the live protocols and what
// it takes to persist them. The service makes exactly one; the desktop makes
// one in its own process when no service is installed. Lives on and is called
// on one thread; operations that read protocol properties wait for each
// protocol's thread.
class RuntimeController : public RuntimeFacade {
    Q_OBJECT

public:
    struct ChangeResult {
        bool ok = false;
        QString message;  // why it failed; empty on success
    };

    struct LoadOutcome {
        bool ok = false;      // the start may go on
        bool loaded = false;  // a document was read
        quint64 revision = 0;
        QString message;
    };

    using SaveResult = ConfigurationStore::SaveResult;

    struct ShutdownOptions {
        std::chrono::milliseconds deadline{30000};
        bool flushLogs = false;
        ShutdownCoordinator::Progress progress;
    };

    explicit RuntimeController(AuthHandlerOptions options, QObject* parent = nullptr);
    explicit RuntimeController(QObject* parent = nullptr);
    ~RuntimeController() override;

    // The facade.
    AuthFacade* Session() override;
    ProtocolManager* Protocols() const override;
    bool HasActiveSession() const override;
    QString SessionRestoreState() const override;
    QString SessionRestoreFailure() const override;
    bool RestoreSession(bool* out = nullptr) override;
    bool ApplySavedUser(bool* out = nullptr) override;
    void ClearProtocols() override;
    QFuture<bool> RemoveProtocol(const QString& name) override;
    QVariantMap ImportConfigFromPath(const QString& path) override;
    void ConnectAll() override;
    void DisconnectAll() override;
    bool CanExportConfiguration() const override;
    void PrepareForExit() override;
    void ClearActiveSession() override;

    // Emits sessionRestoreStateChanged when state differs from the current one.
    void SetSessionRestoreState(const QString& state);
    // Run in order by the shutdown step that cancels background work.
    void AddBackgroundWorkCanceller(std::function<void()> canceller);
    ServiceHealth Health();
    AuthHandler& Auth() { return authHandler; }

    // Persistence, attached once by the service.
    void AttachConfigurationStore(const ServicePaths& paths);
    void AttachCredentialStore(std::shared_ptr<CredentialStore> store, SecretFieldCatalog catalog);

    // Reading, with secrets masked or redacted.
    QJsonArray ProtocolsSnapshot();
    // The live protocols as protocols.list shows them, asked for now: the
    // listing writer waits for their answers and writes the listing away
    // from this thread, which meanwhile answers everyone else.
    ListingSnapshot SnapshotForListing() const;
    const std::shared_ptr<ProtocolListingWriter>& ListingWriter() const { return listingWriter; }
    QJsonObject RedactedConfiguration();
    quint64 ConfigurationRevision() const;
    // When the configuration file was last saved; invalid before the first
    // save of a service that found none.
    QDateTime ConfigurationSavedAt() const;

    // Changing single protocols. An empty previousName creates one. A
    // positive answerLimitBytes refuses a change after which the live set
    // would no longer fit into an answer of that size.
    ChangeResult UpsertProtocol(const QString& previousName, const QString& name, QJsonObject protocol,
                                qint64 answerLimitBytes = 0);
    // Changes the report settings of an existing protocol and nothing else
    // of it; a secret sent masked keeps its live value.
    ChangeResult ChangeReportSettings(const QString& name, ReportSettingsChange change, qint64 answerLimitBytes = 0);
    ChangeResult SetProtocolConnected(const QString& name, bool connected);
    ChangeResult ImportProtocols(const QJsonObject& protocols, qint64 answerLimitBytes = 0);
    // Saves at once what the operations above changed, so that their caller
    // can tell whether it is on disk; fails with the save's reason. Without
    // a configuration store there is nothing to save and it succeeds.
    ChangeResult SaveChange();

    // The whole configuration.
    LoadOutcome LoadMachineConfiguration();
    // With persist, the outcome is "applied" when the live set was replaced
    // or the file written, "unchanged" only when neither happened; a
    // replaced set is then connected, as a start of the service would. A
    // positive answerLimitBytes refuses a set whose reading would not fit
    // into an answer of that size.
    ReplaceResult ReplaceLiveConfiguration(const QJsonObject& protocols, bool persist, qint64 answerLimitBytes = 0);
    ReplaceResult ApplyConfiguration(const QJsonObject& protocols, qint64 answerLimitBytes = 0);
    // run, when given, runs the writing of the file (see ConfigurationStore).
    SaveResult PersistConfiguration(QJsonObject protocols, bool force,
                                    const ConfigurationStore::WorkRunner& run = {});
    // The runtime's own save (a protocol changed or connected, a
    // checkpoint, the shutdown's last save): the protocols' threads are
    // waited for, and the live set compared and written, off the main
    // thread, which meanwhile answers everyone else. No change may be made
    // until SaveInProgress() is false again (saveEnded); a save asked for
    // meanwhile is made after it.
    SaveResult SaveConfiguration(bool force);
    bool SaveInProgress() const { return savingOffThread; }
    void ScheduleSave();
    void StartCheckpointing(std::chrono::milliseconds interval);

    // Stops accepting changes, saves, cancels background work, disconnects
    // and closes the protocols and flushes the logs, in named steps under
    // one deadline. Runs once; a later call returns an empty report.
    ShutdownReport Shutdown(const ShutdownOptions& options);

signals:
    void sessionEstablished();
    void sessionRestored();
    void configurationRevisionChanged(quint64 revision);
    // A save that ran off the main thread has ended: changes held back
    // meanwhile may be made.
    void saveEnded();

private:
    bool CanSave() const;
    // Reads the live set and saves it, off the main thread.
    SaveResult SaveOffThread(bool force);
    // SaveConfiguration of a live set already read.
    SaveResult SaveLive(const QList<ProtocolData>& live, bool force, const ConfigurationStore::WorkRunner& run = {});
    void OnProtocolStatusChanged(const QString& name, const QString& status);
    // The live protocol's properties, waited for; nothing for an unknown name.
    std::optional<ProtocolData> LiveProperties(const QString& name) const;
    // Why staged protocols could not be saved as they stand (a secret with
    // no identifier to store it under): found before they go live, so that
    // only the disk itself can leave a change live but unsaved.
    std::optional<QString> UnsavableSecret(const QList<ProtocolData>& staged) const;
    // Why a client's change of a protocol is refused for a setting it
    // changes (changed, among the protocol's settings after the change):
    // a secret that is not text, a report setting the runner cannot read,
    // a report setting on a type that runs no reports. Only what a change
    // changes is checked: report settings a stored file already holds (which
    // the runner then leaves unrun) never keep that file from being applied
    // or edited again.
    std::optional<QString> RefusedSetting(const QString& name, const QString& type, const QJsonObject& changed,
                                          const QJsonObject& after) const;
    // RefusedSetting of each of a client's entries (applied or imported),
    // for what it changes of the live protocol of its name, whose report
    // settings live holds (none for a new one); the first fault in the order
    // of entries is told.
    std::optional<QString> RefusedReportChange(const QJsonObject& entries,
                                               const QHash<QString, QJsonObject>& live) const;
    QList<ListedProtocol> ListedProtocols() const;
    // The members of a client's protocols not among checkedEntries, by
    // their digests.
    QJsonObject Unchecked(const QJsonObject& protocols, const QHash<QString, QByteArray>& digests) const;
    // Why the running set would no longer fit into an answer of limitBytes
    // once data took the place of the protocol called replaced (none when
    // empty).
    std::optional<QString> TooLargeWith(const QList<ProtocolData>& running, const QString& replaced,
                                        const ProtocolData& data, qint64 limitBytes);

    // Destroyed in reverse order: the session facade before the handler it
    // forwards to, the stores before the manager, the timers first.
    AuthHandler authHandler;
    std::unique_ptr<AuthFacade> session;
    std::unique_ptr<ProtocolManager> protocolManager;
    bool activeSession = false;
    QString restoreState;
    std::unique_ptr<ConfigurationStore> configurationStore;
    std::shared_ptr<CredentialStore> credentialStore;
    SecretFieldCatalog secretCatalog;
    AnswerSizeEstimate answerSizes;
    std::shared_ptr<ProtocolListingWriter> listingWriter;
    QTimer checkpointTimer;
    QTimer saveTimer;
    bool replacingConfiguration = false;
    // A save is being made off the main thread; a save asked for meanwhile
    // waits until it is done.
    bool savingOffThread = false;
    bool saveWanted = false;
    // The live set as last saved or loaded, compared with the live one
    // before every save.
    QList<ProtocolData> lastSavedSet;
    // The protocols of the loaded file whose settings their form refuses,
    // with the reason: they stay stopped, shown in error, until a change
    // that passes takes their place.
    QHash<QString, QString> refusedAtLoad;
    // The entries of the last apply whose every entry passed the checks a
    // client's entries must pass, by name, as digests: the same entry
    // under the same name passes them again, and is not looked at again.
    // A loaded file's entries are not among them.
    QHash<QString, QByteArray> checkedEntries;
    std::vector<std::function<void()>> backgroundWorkCancellers;
    bool shutdownStarted = false;
    bool acceptingChanges = true;
};

}  // namespace runtime
