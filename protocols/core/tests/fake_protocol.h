#pragma once

#include "connection_protocol_base.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// A simulated device registered only in test builds, under the type name
// "Fake Device". Tests steer it through its settings and the static controls
// below, and read what it did from a process-wide journal.
//
// Settings (customData):
//   FakeConnect            "accept" (default): connects at once;
//                          "fail": every attempt fails like a lost connection;
//                          "pending": the attempt stays in flight until
//                          CompleteConnect.
//   FakeEcho               true (default): a written value is read back from
//                          the device, as real devices report it.
//   FakeDisconnectDelayMs  the disconnect blocks the worker this long.
//   FakeDropOnWrite        writing this value loses the connection.
//   FakeRefuseData         true: new data is refused, as a service that
//                          cannot store it refuses it.
// Tag settings: Writable false refuses publishes to the tag.
class FakeProtocol : public ConnectionProtocolBase {
    Q_OBJECT

public:
    static constexpr ProtocolType kType = static_cast<ProtocolType>(200);
    static const QString kTypeName;

    // One thing the device did.
    struct Event {
        QString protocol;
        QString kind;  // "connect", "release", "write", "script-publish", "destroyed"
        QString tag;
        QString value;
    };

    FakeProtocol(const ProtocolData& data, QObject* parent);
    static void NormalizeData(ProtocolData& data);
    ~FakeProtocol() override;

    // Registers the type (idempotent); static initialisation does it too.
    static bool Register();

    bool AcceptProtocolData(const ProtocolData& data) override;

    // Records the ScriptName handed with a link script, then publishes.
    QFuture<bool> PublishWithScript(QString holder, QString value, QString sender,
                                    QMap<QString, QVariant> script_config) override;

    // Controls, callable from any thread; each runs on the instance's thread.
    // False when no live fake has that name.
    static bool Report(const QString& protocol, const QString& tag, const QString& value);
    // Reports many values at once, as a driver hands over a whole read.
    static bool ReportBatch(const QString& protocol, const QList<std::pair<QString, QString>>& values);
    static bool DropConnection(const QString& protocol);
    static bool CompleteConnect(const QString& protocol);
    // Runs query on the instance's thread and waits up to 5 s for its answer.
    static std::optional<QVariant> Query(const QString& protocol, std::function<QVariant(FakeProtocol&)> query);

    // Called on the device's thread for every write instead of journalling
    // it, for measurements that would drown the journal; empty to journal again.
    using WriteObserver = std::function<void(const QString& protocol, const QString& tag, const QString& value)>;
    static void SetWriteObserver(WriteObserver observer);

    // A copy of the journal that shares no storage with it.
    static const QList<Event> Journal();
    static int CountEvents(const QString& protocol, const QString& kind);
    static void ClearJournal();
    static int LiveCount();

    // State for queries (own thread only).
    int ReconnectAttempt() const { return reconnectAttempt; }
    bool ReconnectPending() const { return reconnectPending; }
    int BufferedCount() const { return static_cast<int>(disconnectedPublishes.size()); }
    const ProtocolData& Data() const { return protocolData; }

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleConnectEvent() override;
    bool IsConnecting() const override;
    bool CanPublishToTag(const ProtocolTag& tag) const override;
    void ReleaseConnection() override;

private:
    static bool Post(const QString& protocol, std::function<void(FakeProtocol&)> action);
    void Record(const QString& kind, const QString& tag = {}, const QString& value = {}) const;
    void FinishConnect();

    QString registeredName;
    bool connecting = false;
};
