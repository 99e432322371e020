#include "refused_connections.h"

#include "ipc_messages.h"

#include <QTimer>

namespace ipc {

RefusedConnections::RefusedConnections(QObject* parent) : QObject(parent) {}

RefusedConnections::~RefusedConnections()
{
    Close();
}

void RefusedConnections::Refuse(QLocalSocket* socket, quint32 uid, const QString& reason)
{
    if (kept.size() >= kMostKept || keptByUid.value(uid) >= kMostKeptPerUid) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto entry = std::make_shared<Kept>();
    entry->uid = uid;
    entry->reason = reason;
    socket->setReadBufferSize(kMostBytesRead);
    // Bound to the socket, so it goes when the socket does.
    QTimer::singleShot(kKeptMs, socket, [this, socket] {
        socket->abort();
        Forget(socket);
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Forget(socket); });
    kept.insert(socket, entry);
    ++keptByUid[uid];
    ReadFrom(socket);
}

void RefusedConnections::ReadFrom(QLocalSocket* socket)
{
    const std::shared_ptr<Kept> entry = kept.value(socket);
    if (!entry || entry->answered)
        return;
    const QByteArray bytes = socket->read(kMostBytesRead - entry->bytesRead);
    entry->bytesRead += bytes.size();
    entry->decoder.Append(bytes);
    if (const std::optional<QByteArray> payload = entry->decoder.Next()) {
        const std::optional<Message> message = ParseMessage(*payload, nullptr);
        Answer(socket, *entry, message && message->request ? message->request->id : QString());
    } else if (entry->decoder.Failed() || entry->bytesRead >= kMostBytesRead) {
        Answer(socket, *entry, QString());
    }
}

void RefusedConnections::Answer(QLocalSocket* socket, Kept& entry, const QString& id)
{
    Response refusal;
    refusal.id = id;
    refusal.error = {QStringLiteral("rejected"), entry.reason};
    entry.answered = true;
    socket->write(EncodeFrame(ToJson(refusal)));
    // Closes once the answer is written; the time limit still holds.
    socket->disconnectFromServer();
}

void RefusedConnections::Forget(QLocalSocket* socket)
{
    const std::shared_ptr<Kept> entry = kept.take(socket);
    if (!entry)
        return;
    if (--keptByUid[entry->uid] == 0)
        keptByUid.remove(entry->uid);
    socket->disconnect(this);
    socket->deleteLater();
}

void RefusedConnections::Close()
{
    for (QLocalSocket* socket : kept.keys()) {
        socket->abort();
        Forget(socket);
    }
}

}  // namespace ipc
