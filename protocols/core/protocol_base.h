#pragma once

#include "future_handoff_lock.h"
#include "name_key.h"
#include "protocol_if.h"
#include "reconnect_backoff.h"
#include "script_engine.h"
#include "thread_annotations.h"
#include "value_change_inbox.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPromise>
#include <QThread>

#include <deque>
#include <memory>
#include <utility>

// The base every driver derives from. It owns the protocol's private copy of
// its data, runs every interface call on the protocol's own thread and
// answers it through a future, turns values the driver reports into
// ValueChanged, applies publishes, reports connection states, reconnects with
// back-off and keeps publishes made while disconnected.
//
// Every member is touched only on the protocol's thread; no lock guards them.
class ProtocolBase : public ProtocolIf {
    Q_OBJECT

public:
    // A publish kept while the protocol is disconnected.
    struct BufferedPublishEntry {
        QString holder;
        QString value;
        QString sender;
        QMap<QString, QVariant> scriptConfig;
        // When the publish came, in milliseconds since the epoch.
        qint64 cameMs = 0;
    };

    static constexpr Protocols::ReconnectBackoff kReconnectBackoff{200, 30000, 0.2};

    ProtocolBase(const ProtocolData& data, QObject* parent);
    ~ProtocolBase() override;

    // The defaults every protocol gets. A driver that completes its data
    // further declares its own NormalizeData, starting with its base's, and
    // calls it from its constructor; the registry stages configurations
    // with it (ProtocolIf::Normalizer).
    static void NormalizeData(ProtocolData& data);

    QFuture<void> SetProtocolData(ProtocolData data) override;
    QFuture<ProtocolData> GetProperties() override;
    QFuture<bool> Publish(QString holder, QString value, QString sender) override;
    QFuture<bool> PublishWithScript(QString holder, QString value, QString sender,
                                    QMap<QString, QVariant> script_config) override;
    // Runs a batch of plain publishes in one call on the protocol's thread.
    QFuture<QList<bool>> PublishBatch(QList<PublishRequest> batch) override;
    QFuture<void> Connect() override;
    QFuture<void> Disconnect() override;
    QFuture<void> RemoveLinkFromTag(const QString& tag, const QString& link_name) override;
    QFuture<void> ChangeConnectionState() override;
    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms,
                                                          long long end_ms, int max_points) override;
    QFuture<bool> PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload) override;

    // Every ValueChanged also goes here once a reader has attached, so the
    // link forwarding takes a turn's changes in one go. Set at construction.
    const std::shared_ptr<ValueChangeInbox>& ValueChanges() const { return valueChanges; }

    // While one lives, the value changes the protocol reports wait and reach
    // the inbox together, in order, when the outermost one ends: a driver
    // that hands many values over at once (a read of many registers, a batch
    // of publishes) pays one lock and one wake-up of the reader for them.
    // ValueChanged itself is still emitted per value, as it happens.
    class ValueChangeBatch {
    public:
        explicit ValueChangeBatch(ProtocolBase& protocol);
        ~ValueChangeBatch();
        ValueChangeBatch(const ValueChangeBatch&) = delete;
        ValueChangeBatch& operator=(const ValueChangeBatch&) = delete;

    private:
        ProtocolBase& protocol;
    };

public slots:
    QFuture<void> MoveToThreadSlot(QThread* target) override;

signals:
    void ProtocolDataChanged();
    // The inbox of value changes was empty and holds changes now.
    void ValueChangesPending();

protected:
    // Driver contract: write a value to the device or peer behind a tag.
    virtual void WriteToTag(QString tag, QString value) = 0;
    // Close the connection, set connected to false, then call
    // CheckIfDisconnectionWasFromUser().
    virtual void HandleDisconnectEvent() = 0;
    // Open the connection; on success set connected, emit "Connected" and
    // cancel the reconnect attempts.
    virtual void HandleConnectEvent() = 0;
    virtual bool IsConnecting() const;
    virtual bool CanPublishToTag(const ProtocolTag& tag) const;
    // Whether these settings, in place of the protocol's own, leave all that
    // its connection uses as it is. New data that differs from the protocol's
    // only in such settings is taken by a connected protocol asked to stay
    // connected without disconnecting: the connection and the tags' values
    // stay and no status is reported. Any other change disconnects, takes the
    // data and connects again. No by default.
    virtual bool KeepsConnectionWith(const QMap<QString, QVariant>& settings) const;
    // A publish that the protocol does not take, being disconnected and
    // keeping no publishes meanwhile, and when it came (milliseconds since
    // the epoch; earlier than now for one held for a connect that failed): a
    // driver that answers for every value it is given (a history) counts it.
    // Nothing by default.
    virtual void PublishNotTaken(const QString& holder, const QString& value, qint64 came_ms);
    // Whether publishes that come while a connect is under way wait for its
    // end (taken once connected, not taken when it fails) rather than not
    // being taken: a driver that answers for every value and whose connect
    // runs beside its thread. No by default.
    virtual bool HoldsPublishesWhileConnecting() const;

    // The driver read or received value for tag (a tag of protocolData).
    void ReceivedData(const QString& value, ProtocolTag& tag);
    bool UpdateLastDataTagReceived(const QString& value, ProtocolTag& tag);
    void ReportConnecting();
    void ReportConnectFailed();

    // Disconnect report: emits "Disconnected" and decides about reconnecting.
    void CheckIfDisconnectionWasFromUser();
    void ScheduleReconnectAttempt();
    void CancelReconnectAttempts();

    static void FillDisconnectedPublishBufferDefaults(ProtocolData& data);
    void EnsureDisconnectedPublishBufferSettings();
    bool IsDisconnectedPublishBufferEnabled() const;
    int GetDisconnectedPublishBufferSize() const;
    void BufferDisconnectedPublish(QString holder, QString value, QString sender,
                                   QMap<QString, QVariant> script_config);
    void FlushDisconnectedPublishes();
    // A publish made while disconnected: kept, held for a connect under way
    // or not taken.
    void PublishWhileDisconnected(QString holder, QString value, QString sender,
                                  QMap<QString, QVariant> script_config);
    // Hands the publishes held for a connect that ended to the connection,
    // or, when it failed, to PublishNotTaken.
    void ReleaseHeldPublishes();

    // The display name of this protocol's type, for log events.
    QString TypeDisplayName() const;

    // Reports a changed value: ValueChanged, and the inbox when attached,
    // with the tag's links (looked up by name, or given by a caller that
    // holds the tag).
    void EmitValueChanged(const QString& tag, const QString& value, const std::optional<QString>& ignore_link);
    void EmitValueChanged(const QString& tag, const QString& value, const std::optional<QString>& ignore_link,
                          const QMap<QString, ProtocolTagLink>& links);
    // The time a value is received at, as QDateTime::currentDateTimeUtc().
    QDateTime CurrentTimestamp();
    // The tag of that name, or a default tag (which adds no tag); valid until
    // the tags change.
    const ProtocolTag& TagOrDefault(const QString& name) const;

    ProtocolData protocolData;
    ScriptEngine* scriptEngine = nullptr;
    bool disconnectRequested = false;
    QList<QString> registeredScripts;
    QString lastPublishSender;
    std::deque<BufferedPublishEntry> disconnectedPublishes;
    // Publishes waiting for the end of a connect (HoldsPublishesWhileConnecting).
    std::deque<BufferedPublishEntry> publishesHeldWhileConnecting;
    int reconnectAttempt = 0;
    bool reconnectPending = false;
    // Timers of an older schedule find a different generation and do nothing,
    // so one schedule at most runs at a time.
    quint64 reconnectGeneration = 0;
    // Since when the connection is up; the back-off starts over only after a
    // connection that stayed up, so a peer that drops every link at once
    // meets a growing delay.
    QElapsedTimer connectedSince;
    const std::shared_ptr<ValueChangeInbox> valueChanges = std::make_shared<ValueChangeInbox>();
    // Changes held by the open ValueChangeBatch scopes, and how many are open.
    QList<ValueChange> batchedChanges;
    int openValueChangeBatches = 0;
    // How many changes the last batch held, the inbox's bound at most: the
    // room the next one takes at once.
    qsizetype lastBatchSize = 0;
    // The last time CurrentTimestamp made, and its milliseconds.
    QDateTime timestamp;
    qint64 timestampMs = -1;
    // "%1::%2" of this protocol and each tag with links: the sender its
    // values carry along the links, made when the data is set rather than
    // per value.
    QHash<NameKey, QString> linkSenders;

private slots:
    void ScriptFinished(ScriptRequest request, QVariant result, bool success);
    void ScriptError(ScriptRequest request, QProcess::ProcessError error);
    void HandleSetProtocolData(ProtocolData data);
    ProtocolData HandleGetProperties();
    bool HandlePublishWithScript(QString holder, QString value, QString sender, QVariantMap script_config);
    void HandleConnect();
    void HandleDisconnect();
    void HandleRemoveLinkFromTag(QString tag, QString link_name);
    void HandleChangeConnectionState();

protected:
    // One plain publish under the rules for a disconnected protocol; a driver
    // that paces a batch takes its publishes one at a time.
    bool HandlePublish(const QString& holder, const QString& value, const QString& sender);

    // Runs handler on this object's thread and answers through the returned
    // future: at once when called there, otherwise through a queued call. A
    // call that never runs (the object died first) leaves the future
    // cancelled without a result.
    template <typename R, typename Handler>
    QFuture<R> RunOnOwnThread(Handler handler);

private:
    // What a publish to a connected protocol comes to: the tag refuses it;
    // or, with its sender remembered, the value is the tag's already or is
    // written, through the tag's script where it has one.
    enum class PublishStep { Refused, Unchanged, WriteThroughTagScript, Write };
    PublishStep CheckPublish(const QString& holder, const QString& value, const QString& sender);

    // A disconnect asked for by a user or by the system; it ends a pending
    // reconnect schedule first so the request is not mistaken for a fault.
    void RequestDisconnect();
    // One single-shot step of the current reconnect schedule.
    void ArmReconnectTimer(long long delay_ms);

    void PrepareLinkSenders();

    // Tag scripts: registration and runs.
    void SetScripts();
    bool BuildScriptRequest(const QMap<QString, QVariant>& config);
    ScriptRequest BuildRuntimeScriptRequest(QMap<QString, QVariant> config, const QString& run_name) const;
    void RunTagScript(const ProtocolTag& tag, const QString& value);
    void RunPublishScript(const QString& holder, const QString& value);
    void RunLinkScript(const QString& holder, const QString& value, const QString& sender,
                       const QVariantMap& script_config);
};

template <typename R, typename Handler>
QFuture<R> ProtocolBase::RunOnOwnThread(Handler handler)
{
    auto promise = Protocols::MakeHandoffPromise<R>();
    QFuture<R> future = promise->future();
    promise->start();
    auto run = [this, promise, handler = std::move(handler)]() mutable {
        KORVANE_HANDOFF_RECEIVE(this);
        if constexpr (std::is_void_v<R>) {
            handler();
        } else {
            promise->addResult(handler());
            const QFuture<R> answered = promise->future();
            KORVANE_HANDOFF_SEND(&*answered.constBegin());
        }
        // Before the answer: a caller that waited for a request sees the
        // status it left, also where no status event told of the change.
        MakeStatusKnown(protocolData.connected);
        Protocols::FinishHandoff(*promise);
    };
    if (QThread::currentThread() == thread()) {
        run();
    } else {
        KORVANE_HANDOFF_SEND(this);
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
    }
    return future;
}
