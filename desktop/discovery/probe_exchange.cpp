#include "probe_exchange.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// An opening answer is a few dozen bytes; more than this is read no further.
constexpr qint64 kMaxReplyBytes = 64 * 1024;

// Connects and sends the payload; false when the connection failed (the
// exchange then holds the socket's error text) or nothing came back in time.
// A strict exchange also gives up when the payload was not written whole.
bool sendAndAwaitReply(QTcpSocket& socket, const QString& host, quint16 port, const QByteArray& payload,
                       int timeoutMs, bool strict, ProbeExchange* exchange)
{
    socket.setReadBufferSize(kMaxReplyBytes);
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(timeoutMs)) {
        exchange->errorText = socket.errorString();
        return false;
    }
    exchange->status = ProbeExchange::NoResponse;
    const bool whole = socket.write(payload) == payload.size();
    const bool written = socket.waitForBytesWritten(timeoutMs);
    if (strict && !(whole && written))
        return false;
    return socket.waitForReadyRead(timeoutMs);
}

} // namespace

ProbeExchange exchangeProbePayload(const QString& host, quint16 port, const QByteArray& payload,
                                   int minimumReplyBytes, int timeoutMs)
{
    ProbeExchange exchange;
    QTcpSocket socket;
    if (!sendAndAwaitReply(socket, host, port, payload, timeoutMs, true, &exchange))
        return exchange;
    exchange.reply = socket.read(kMaxReplyBytes);
    while (exchange.reply.size() < minimumReplyBytes) {
        if (!socket.waitForReadyRead(std::max(1, timeoutMs / 4)))
            break;
        exchange.reply.append(socket.read(kMaxReplyBytes - exchange.reply.size()));
    }
    exchange.status = exchange.reply.size() < minimumReplyBytes ? ProbeExchange::Truncated : ProbeExchange::Ok;
    return exchange;
}

ProbeExchange exchangeFirstRead(const QString& host, quint16 port, const QByteArray& payload, int timeoutMs)
{
    ProbeExchange exchange;
    QTcpSocket socket;
    if (!sendAndAwaitReply(socket, host, port, payload, timeoutMs, false, &exchange))
        return exchange;
    exchange.reply = socket.read(kMaxReplyBytes);
    if (!exchange.reply.isEmpty())
        exchange.status = ProbeExchange::Ok;
    return exchange;
}

QString describeProbeExchangeFailure(const ProbeExchange& exchange, const QString& label)
{
    switch (exchange.status) {
    case ProbeExchange::Truncated:
        return QStringLiteral("Truncated %1 response").arg(label);
    case ProbeExchange::NoResponse:
        return QStringLiteral("No %1 response").arg(label);
    case ProbeExchange::ConnectFailed:
        return exchange.errorText;
    case ProbeExchange::Ok:
        break;
    }
    return QString();
}
