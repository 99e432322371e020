#pragma once

#include "ipc_messages.h"
#include "protocol_if.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ipc {

class RemoteRuntime;

// Stands, in an attached desktop, for the service's protocol of the same
// name: answers reads from the copy the service last described, sends changes
// and connect requests to the service, and takes the statuses the service
// reports. What only a live driver can do is refused locally.
class RemoteProtocol : public ProtocolIf {
    Q_OBJECT

public:
    RemoteProtocol(const ProtocolData& data, RemoteRuntime& runtime, QObject* parent);

    // Sends the whole protocol (renaming it when the name changed); false and
    // a message to the user when the service refuses.
    bool Upsert(const ProtocolData& data);
    // Sends the whole protocol, made from the copy read at base (this copy's
    // revision when none), without waiting for the answer.
    QFuture<Response> SendUpsert(const ProtocolData& changed, std::optional<quint64> base);
    // As SendUpsert, but when changed differs from this copy only in its
    // report settings, sends just what changed of them.
    QFuture<Response> SendChange(const ProtocolData& changed, std::optional<quint64> base);
    // The service saved changed, as its answer says: this copy is now that
    // one, at the revision the answer names, with its secrets masked. changed
    // was made from copies the service listed, so it is then as the service
    // would list it.
    void TakeSaved(const ProtocolData& changed, const Response& saved);
    // False without a request when the service does not know the protocol.
    bool SetConnected(bool connected);
    // Takes the data the service described in the listing entry of text,
    // read at that configuration revision; the text is kept, so that the next
    // listing needs no decoding while it lists the same.
    void ApplySnapshot(const ProtocolData& data, const QByteArray& text, quint64 revision);
    // A listing at revision describes the data held: it is of that revision.
    void ReadAt(quint64 at) { revision = at; }
    // The configuration revision the data held was read at, named with every
    // change sent, so that the service refuses a change made from a copy
    // someone else has changed since.
    quint64 Revision() const { return revision; }
    // The next change sent is made from the copy read at base.
    void ChangeFrom(quint64 base) { changeBase = base; }
    // Whether text is the entry this proxy's data still comes from.
    bool Describes(const QByteArray& text) const { return !description.isEmpty() && description == text; }
    // The service's status event; failure is why the protocol failed, as
    // the service's log gives it (empty when it did not say).
    void ApplyStatus(ProtocolStatus status, const QString& text, bool userRequested, const QString& failure);
    QFuture<void> Done() const;

    bool KnownToService() const { return knownToService; }
    void MarkKnownToService() { knownToService = true; }

    QFuture<void> SetProtocolData(ProtocolData data) override;
    bool AcceptProtocolData(const ProtocolData& data) override;
    QFuture<ProtocolData> GetProperties() override;
    QFuture<bool> Publish(QString holder, QString value, QString sender) override;
    QFuture<bool> PublishWithScript(QString holder, QString value, QString sender,
                                    QMap<QString, QVariant> script_config) override;
    QFuture<void> Connect() override;
    QFuture<void> Disconnect() override;
    QFuture<void> RemoveLinkFromTag(const QString& tag, const QString& link_name) override;
    QFuture<void> ChangeConnectionState() override;
    QFuture<DashboardHistoryResult> QueryDashboardHistory(const QString& tag, long long start_ms, long long end_ms,
                                                          int max_points) override;
    QFuture<bool> PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload) override;

public slots:
    // Proxies stay on the thread that made them.
    QFuture<void> MoveToThreadSlot(QThread* target) override;

private:
    // What an upsert says besides the protocol, read on the window's thread;
    // the protocol's text is made from it wherever the request is encoded.
    struct UpsertHeader {
        QString previousName;
        QString name;
        std::optional<quint64> base;
        QJsonObject Made(const ProtocolData& changed) const;
    };
    UpsertHeader UpsertHead(const QString& name, quint64 base) const;
    QJsonObject UpsertParams(const ProtocolData& changed, quint64 base) const;
    // The name and revision the service answered an accepted upsert with;
    // asListed: the copy sent is as the service would list it.
    void Accepted(const QString& name, const Response& saved, bool asListed);

    RemoteRuntime& runtime;
    ProtocolData data;
    // The text of the listing entry data was taken from; empty once data
    // changed since.
    QByteArray description;
    QString serviceName;
    quint64 revision = 0;
    std::optional<quint64> changeBase;
    bool knownToService = false;
    bool connecting = false;
    bool upsertDone = false;
};

}  // namespace ipc
