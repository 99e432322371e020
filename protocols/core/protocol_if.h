#pragma once

#include "dashboard_history.h"
#include "protocol_data.h"

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// One publish of a batch: what Publish or, with a script configuration,
// PublishWithScript takes.
struct PublishRequest {
    QString holder;
    QString value;
    QString sender;
    QMap<QString, QVariant> scriptConfig;
};

// The abstract view of one protocol instance. Every operation but
// AcceptProtocolData answers through a future, so callers on any thread can
// use it; the instance itself may live on a worker thread or in another
// process.
class ProtocolIf : public QObject {
    Q_OBJECT

public:
    // Deletes a protocol on the thread it lives on: at once when released
    // there, otherwise through that thread's event loop.
    struct CustomProtocolDeleter {
        void operator()(ProtocolIf* protocol) const;
    };

    using Pointer = std::unique_ptr<ProtocolIf, CustomProtocolDeleter>;
    using Factory = std::function<Pointer(const ProtocolData&, QObject*)>;
    // Completes a protocol's data the way its driver does when it is
    // created (defaults, fixed icon, settings written in one form), without
    // creating it, so a configuration can be compared with the live one.
    using Normalizer = void (*)(ProtocolData&);

    using QObject::QObject;
    ~ProtocolIf() override = default;

    virtual QFuture<void> SetProtocolData(ProtocolData data) = 0;
    virtual bool AcceptProtocolData(const ProtocolData& data);
    virtual QFuture<ProtocolData> GetProperties() = 0;
    virtual QFuture<bool> Publish(QString holder, QString value, QString sender) = 0;
    virtual QFuture<bool> PublishWithScript(QString holder, QString value, QString sender,
                                            QMap<QString, QVariant> script_config) = 0;
    // Publishes in order, answered together: one result per request, true
    // also for a request whose publish never ran. This one issues each
    // request on its own; implementations may run the whole batch at once.
    virtual QFuture<QList<bool>> PublishBatch(QList<PublishRequest> batch);
    virtual QFuture<void> Connect() = 0;
    virtual QFuture<void> Disconnect() = 0;
    virtual QFuture<void> RemoveLinkFromTag(const QString& tag, const QString& link_name) = 0;
    virtual QFuture<void> ChangeConnectionState() = 0;
    virtual QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms,
                                                                  long long end_ms, int max_points) = 0;
    virtual QFuture<bool> PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload) = 0;

    // The status as the protocol last made it known, read on any thread
    // without waiting for the protocol's own: a count of many protocols'
    // statuses must not wait for one whose thread is busy with its network.
    ProtocolStatus KnownStatus() const { return knownStatus.load(std::memory_order_acquire); }
    // Why the protocol last failed to start or to connect, in the words its
    // log gives; empty before any failure and once it came up. Read on any
    // thread, as KnownStatus.
    QString KnownFailure() const;

    // Type registry, filled by the drivers' static initialisers before main.
    static QMap<ProtocolType, QString>& TypeRegistry();
    static QMap<ProtocolType, Factory>& Registry();
    static bool RegisterProtocol(ProtocolType type, const QString& display_name, Factory factory,
                                 Normalizer normalizer = nullptr);
    // Applies the normalizer registered for data's type; other types pass unchanged.
    static void NormalizeProtocolData(ProtocolData& data);
    static Pointer CreateProtocol(const ProtocolType& type, const ProtocolData& data, QObject* parent);
    static ProtocolType GetProtocolTypeFromString(const QString& text);
    static QString GetStringTypeFromProtocolType(const ProtocolType& type);

    // Registers Driver, constructed from (data, parent), under type and name,
    // with its static NormalizeData when it has one.
    template <typename Driver>
    static bool RegisterDriver(ProtocolType type, const QString& display_name)
    {
        Normalizer normalizer = nullptr;
        if constexpr (requires(ProtocolData& data) { Driver::NormalizeData(data); })
            normalizer = &Driver::NormalizeData;
        return RegisterProtocol(
            type, display_name,
            [](const ProtocolData& data, QObject* parent) { return Pointer(new Driver(data, parent)); }, normalizer);
    }

public slots:
    // Moves the object to target; Qt allows that only on the object's own
    // thread, so callers invoke it by name with a queued call.
    virtual QFuture<void> MoveToThreadSlot(QThread* target) = 0;

signals:
    void ValueChanged(QString name, QString holder, QString value, std::optional<QString> ignore_link);
    void ProtocolStatusChanged(QString name, QString value, bool user_requested);
    void DashboardHistoryRequestReceived(QString protocol_name, QString tag_name, DashboardHistoryRequest request);

protected:
    // Called by the implementation, on its thread, whenever its status may
    // have changed.
    void MakeStatusKnown(ProtocolStatus status) { knownStatus.store(status, std::memory_order_release); }
    // Called by the implementation with the reason of a failure before it
    // tells the status the failure left; empty once it came up.
    void MakeFailureKnown(const QString& reason);

private:
    std::atomic<ProtocolStatus> knownStatus{ProtocolStatus::NotConnected};
    mutable QMutex failureLock;
    QString knownFailure;
};

namespace Protocols {

// Upper case, words of ASCII letters and digits (and non-ASCII letters and
// numbers) joined by single underscores: "EtherNet/IP Adapter" gives
// "ETHERNET_IP_ADAPTER".
QString NormalizeProtocolTypeName(const QString& text);

}  // namespace Protocols
