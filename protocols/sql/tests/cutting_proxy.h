#pragma once

#include <QByteArray>
#include <QList>
#include <QThread>

class CuttingRelay;

// A TCP relay on loopback in front of a database server, on a thread of its
// own. Once armed with a marker, it drops the first client connection that
// sends bytes containing the marker, both ways at once, as a server that
// died mid-statement would look to that client; every other connection,
// including the client's reconnect, passes through untouched. Told to delay
// statements, it holds each client send that contains one of the markers
// for a while before passing it on, and what the client sends after it
// behind it, as a server slow at that kind of statement would look.
class CuttingProxy {
public:
    explicit CuttingProxy(quint16 server_port);
    ~CuttingProxy();

    quint16 Port() const;
    void CutOnce(const QByteArray& marker);
    // Passes the first send that contains the marker on to the server, and
    // drops that connection both ways when the server answers, the answer
    // with it: the server carried the statement out, the client never
    // learns it.
    void CutAnswerOnce(const QByteArray& marker);
    void DelayStatements(const QList<QByteArray>& markers, int delay_ms);
    int Cuts() const;
    // Sends being held back now.
    int Held() const;

private:
    QThread thread_;
    CuttingRelay* relay_;
    quint16 port_ = 0;
};
