#pragma once

#include <QByteArray>
#include <QString>

// One request sent on a fresh TCP connection and the answer read back.
struct ProbeExchange {
    enum Status : int { Ok = 0, ConnectFailed = 1, NoResponse = 2, Truncated = 3 };

    Status status = ConnectFailed;
    QByteArray reply;
    QString errorText;
};

// Sends the payload and reads until at least minimumReplyBytes arrived or the
// peer falls silent for a quarter of the time-out.
ProbeExchange exchangeProbePayload(const QString& host, quint16 port, const QByteArray& payload,
                                   int minimumReplyBytes, int timeoutMs);

// Sends the payload and keeps only the first read of the answer (Ok when any
// byte came back).
ProbeExchange exchangeFirstRead(const QString& host, quint16 port, const QByteArray& payload, int timeoutMs);

QString describeProbeExchangeFailure(const ProbeExchange& exchange, const QString& label);
