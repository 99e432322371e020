#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

class QTcpServer;
class QTcpSocket;

// A TCP relay on loopback between the gateway and a broker, on a thread of
// its own: it passes every byte on as it comes and reads the MQTT packets of
// both ways, so that the test sees what the broker was given and when. The
// gateway sends a mark (an UNSUBSCRIBE) behind each chunk of tag values,
// which the broker answers (UNSUBACK) once it has carried the chunk; the
// relay notes the first value it passed on to the broker while a mark it
// had passed on was still unanswered.
class MarkWatchingRelay {
public:
    explicit MarkWatchingRelay(quint16 brokerPort);
    ~MarkWatchingRelay();

    quint16 Port() const { return port; }
    // "<topic> <payload>" of the first value passed on while a mark was
    // out; empty until one was.
    QString FirstValueWhileAMarkWasOut();

private:
    void Relay(QTcpSocket* gateway);

    QThread thread;
    QTcpServer* server = nullptr;
    quint16 brokerPort = 0;
    quint16 port = 0;
    QMutex lock;
    QString firstWhileAMarkWasOut;
};
