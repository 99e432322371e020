#pragma once

#include "coalescing_queue.h"
#include "custom_protocol_thread.h"
#include "log_event.h"
#include "name_key.h"
#include "protocol_configuration.h"
#include "protocol_if.h"
#include "protocol_json_cache.h"
#include "staging_memo.h"
#include "value_change_inbox.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Which protocols finished their disconnect in time at shutdown.
struct DisconnectReport {
    QStringList disconnected;  // in the order in which they finished
    QStringList timedOut;      // in name order
};

// Owns every live protocol of a runtime by name, places each on a worker
// thread, relays status changes, forwards tag values along links and reads
// and writes the protocol configuration JSON. Lives on and is called on one
// thread (the runtime's main thread); it takes no locks.
class ProtocolManager : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<ProtocolIf, ProtocolIf::CustomProtocolDeleter>(const ProtocolData&,
                                                                                               QObject*)>;

    ProtocolManager();
    ~ProtocolManager() override;

    void SetProtocolFactory(Factory factory);
    void CreateNewProtocolInstance(QString name, ProtocolType type, ProtocolData data);
    void RemoveProtocolInstance(QString name);
    void RemoveAllProtocols();
    void ChangeProtocolStatus(QString name);
    void GetProtocolInfo(QString name, std::function<void(ProtocolData)>& callback);
    int GetProtocolCount() const;
    bool NameExists(QString name) const;
    // The live instances by name, for reading on the manager's thread.
    const QMap<QString, std::shared_ptr<ProtocolIf>>& Instances() const { return instances; }
    bool SetProtocolData(QString name, ProtocolData data, bool rename);
    void ConnectAllProtocols();
    void DisconnectAllProtocols();
    QFuture<DisconnectReport> DisconnectAllAsync(std::chrono::milliseconds timeout);
    void CloseAfterDisconnect(const QList<QString>& abandoned);

    // Protocol configuration JSON.
    static QJsonObject ProtocolDataToJson(const ProtocolData& data);
    // Entries of these protocols, keyed by name.
    static QJsonObject ProtocolsToJson(const QList<ProtocolData>& protocols);
    // ProtocolDataToJson of a live protocol's properties, converting only
    // what changed since the last conversion of that protocol.
    QJsonObject LiveProtocolToJson(const ProtocolData& data);
    // LiveProtocolToJson of each, keyed by name.
    QJsonObject LiveProtocolsToJson(const QList<ProtocolData>& protocols);
    QJsonObject GetJsonConfig();
    // Runs work, a step of a replacement that touches no running protocol
    // (staging, accept, writing the new set's JSON, waiting for the
    // protocols' threads), and returns once it is done; without one the
    // steps run in place.
    using WorkRunner = std::function<void(const std::function<void()>& work)>;
    // The running set as GetJsonConfig lists it, without writing the entries:
    // every instance's properties in name order. Each protocol is asked on
    // this thread; wait, when given, runs the waiting for their answers.
    QList<ProtocolData> Snapshots(const WorkRunner& wait = {});
    static std::optional<QString> ParseProtocolJson(const QString& name, const QJsonObject& entry, ProtocolData& data,
                                                    const QSet<QString>& excludedDestinations);
    static std::optional<QString> StageJsonConfig(const QJsonObject& protocols, StagedConfiguration& staged);
    // The entry name of protocols staged as StageJsonConfig stages it,
    // without reading the other entries beyond their types.
    static std::optional<QString> StageProtocolJson(const QJsonObject& protocols, const QString& name,
                                                    ProtocolData& staged);
    QVariantMap SetJsonConfig(QJsonObject protocols);
    // Creates every staged protocol, each replacing a running one of its name.
    void AddStagedProtocols(const QList<ProtocolData>& staged);
    // accept, when given, sees a staged set that differs from the live one
    // and may refuse it with a reason before anything is touched.
    using StagedCheck = std::function<std::optional<QString>(const QList<ProtocolData>& staged)>;
    // Lets the caller's event loop take a turn between the steps of a
    // replacement that must run on this thread; without one they run on end.
    using TurnBreak = std::function<void()>;
    // Only the protocols that are new or changed are created, and only those
    // that are gone or changed are removed: the others keep running as they
    // are, connections included.
    // entryDigests, when given, holds StagingMemo::EntryDigest of entries
    // of protocols, by name, that the caller took already.
    ReplaceResult ReplaceConfiguration(const QJsonObject& protocols, const StagedCheck& accept = {},
                                       const WorkRunner& run = {}, const TurnBreak& turnBreak = {},
                                       const QHash<QString, QByteArray>& entryDigests = {});

    // The worker threads, for inspection.
    const CustomProtocolThreadPool& ThreadPool() const { return threadPool; }

signals:
    void ProtocolStatusChanged(QString name, QString value, bool user_requested);
    void ShowMessageToUser(const QString& title, const QString& msg);
    void ConfigurationChanged();

public slots:
    void ProtocolValueChanged(QString protocol_name, QString tag_name, QString value,
                              std::optional<QString> ignore_link);
    void DashboardHistoryRequestReceived(QString protocol_name, QString tag_name, DashboardHistoryRequest request);

private:
    // A publish waiting for its destination, with what its result needs.
    struct PendingPublish {
        PublishRequest request;
        QString sourceProtocol;
        QString sourceTag;
        QString linkName;
        QString destination;  // "protocol::tag"
        ProtocolType sourceType = ProtocolType::Unknown;
        // Settled once the publish is handed over or dropped; none for a
        // source without an inbox.
        std::shared_ptr<ValueChangeInbox> sourceInbox;
    };
    // The publishes to one destination protocol: at most one batch is on its
    // way at a time, the rest wait here, bounded.
    struct DestinationQueue {
        static constexpr qsizetype kBound = 20000;
        DestinationQueue();
        CoalescingQueue<PendingPublish> pending;
        quint64 inFlightBatch = 0;  // 0: none on its way
    };

    // The tag values of a run of changes, logged together: written out
    // before any other line is logged, so the log keeps the order in which
    // things happened.
    class TagValueLog {
    public:
        // Room for the values of so many changes, kept across writes.
        explicit TagValueLog(qsizetype expected = 1) { values.reserve(expected); }
        void Add(const ValueChange& change);
        void Write();

    private:
        QString protocol;
        ProtocolType type = ProtocolType::Unknown;
        QList<LogTagValue> values;
    };

    // Link forwarding: a protocol's value changes, taken in one go; one
    // value change; the publishes queued for each destination; the results.
    void ForwardValueChanges(const std::shared_ptr<ValueChangeInbox>& inbox);
    // Gives the publishes it queued, each to be settled in inbox.
    qsizetype ForwardValue(const ValueChange& change, TagValueLog& log,
                           const std::shared_ptr<ValueChangeInbox>& inbox = nullptr);
    // Settles each publish in its source's inbox.
    static void SettleSources(const QList<PendingPublish>& publishes);
    void SendPendingPublishes();
    void SendBatch(const QString& destination);
    void HandleBatchResult(const QString& destination, quint64 batch, const QList<PendingPublish>& sent,
                           const QList<bool>& accepted);
    void NoteCoalesced(const QString& protocol, ProtocolType type, qint64 count);
    void ForgetDestination(const QString& name);
    void HandlePublishResult(bool accepted, const QString& protocol_name, const QString& tag_name,
                             const QString& link_name, const QString& sender, const QString& destination,
                             ProtocolType source_type);

    // The state of one DisconnectAllAsync call (protocol_manager_stop.cpp).
    struct DisconnectAll;

    // RemoveProtocolInstance of each name, the waits for the protocols'
    // threads shared (run by wait when given). The protocols are deleted on
    // target, by default the disposal thread.
    void RemoveInstances(const QStringList& names, QThread* target = nullptr, const WorkRunner& wait = {});
    // Where removed protocols are deleted: deleting a large driver (its tags,
    // its topic index, its client library's state) takes milliseconds each,
    // which this thread must not spend on many while callers wait.
    QThread* DisposalThread();
    // Lets go of the removed protocols that live on the disposal thread
    // there, so that they are deleted there, and waits (through wait when
    // given) until they are.
    void ReleaseOnDisposalThread(QList<CustomProtocolThreadPool::Removal>& removed, const WorkRunner& wait);
    // CreateNewProtocolInstance in two steps: making the driver, and making it
    // live under its name (replacing one of that name).
    ProtocolIf::Pointer MakeInstance(ProtocolType type, const ProtocolData& data) const;
    void InstallInstance(const QString& name, ProtocolIf::Pointer created);

    // StageJsonConfig, reusing and then replacing what memo (when given)
    // holds of earlier staging; entry digests found in entryDigests are not
    // taken again.
    static std::optional<QString> Stage(const QJsonObject& protocols, StagedConfiguration& staged, StagingMemo* memo,
                                        const QHash<QString, QByteArray>& entryDigests = {});

    // Dashboard history routing: the error chunk of a refused request, and
    // the end of a request's chain.
    void PublishDashboardHistoryError(const std::shared_ptr<ProtocolIf>& source, const DashboardHistoryRequest& request,
                                      const QString& code, const QString& message);
    void FinishDashboardHistoryRequest(const QString& key);

    QMap<QString, std::shared_ptr<ProtocolIf>> instances;
    std::unique_ptr<QThread> disposalThread;
    QObject* disposalContext = nullptr;  // lives on disposalThread
    QSet<QString> activeHistoryRequests;
    CustomProtocolThreadPool threadPool;
    Factory protocolFactory;
    // What the last replacement staged, so that the next stages only what changed.
    StagingMemo stagingMemo;
    QHash<NameKey, DestinationQueue> destinations;
    QSet<NameKey> destinationsWithPending;
    quint64 lastBatch = 0;
    // Values replaced under load, per protocol, and when each was last logged.
    QHash<QString, qint64> coalescedSinceLog;
    QHash<QString, QElapsedTimer> lastCoalescedLog;
    ProtocolJsonCache jsonCache;
};

Q_DECLARE_METATYPE(DisconnectReport)
