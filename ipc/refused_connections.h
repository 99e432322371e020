#pragma once

#include "frame_codec.h"

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <memory>

namespace ipc {

// Connections the service has no place for, kept only long enough to tell
// the caller why: the first request is answered with the reason (code
// "rejected", the request's id) and the connection is closed, so the
// caller's program shows that reason rather than guessing at one. A few are
// kept at a time and a few per user, each for at most two seconds and 64 KiB
// read; any more are closed without a word.
class RefusedConnections : public QObject {
    Q_OBJECT

public:
    static constexpr int kMostKept = 16;
    static constexpr int kMostKeptPerUid = 2;
    static constexpr qint64 kMostBytesRead = 65536;
    static constexpr int kKeptMs = 2000;

    explicit RefusedConnections(QObject* parent = nullptr);
    ~RefusedConnections() override;

    // Takes socket over; reason becomes the answer's message.
    void Refuse(QLocalSocket* socket, quint32 uid, const QString& reason);
    // Closes every connection kept.
    void Close();

private:
    struct Kept {
        quint32 uid = 0;
        QString reason;
        FrameDecoder decoder;
        qint64 bytesRead = 0;
        bool answered = false;
    };

    void ReadFrom(QLocalSocket* socket);
    void Answer(QLocalSocket* socket, Kept& kept, const QString& id);
    void Forget(QLocalSocket* socket);

    QHash<QLocalSocket*, std::shared_ptr<Kept>> kept;
    QHash<quint32, int> keptByUid;
};

}  // namespace ipc
