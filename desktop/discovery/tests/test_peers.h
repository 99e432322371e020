#pragma once

// The peers the socket tests start: real servers of each protocol (Python,
// mosquitto, Node.js, socat, the vorn adapter) and scripted TCP peers.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "npm_peers.h"

// A child process that dies with the test. Peers start together and are
// waited for afterwards: ready once the peer printed its ready word (when it
// has one) or runs.
class PeerProcess {
public:
    PeerProcess(const QString& program, const QStringList& arguments, const QString& readyWord, int readyMs);
    ~PeerProcess();
    bool waitUntilReady();
    QString output() const { return output_; }

private:
    QProcess process_;
    QString readyWord_;
    int readyMs_;
    QString output_;
};

// Commands of the real peers; `inNamespace` prefixes nsenter into a host's
// namespace, an empty prefix runs in the test's own.
struct PeerCommand {
    QString program;
    QStringList arguments;
    QString readyWord;
    int readyMs = 20000;
};

PeerCommand modbusPeer(const QString& host, const QStringList& extra = {});
PeerCommand mosquittoPeer(const QTemporaryDir& dir, bool anonymous);
PeerCommand httpPeer(const QString& host, const QTemporaryDir& dir);
PeerCommand udpEchoPeer(quint16 port);
PeerCommand opcUaPeer();
PeerCommand s7Peer();
PeerCommand adapterPeer(const QString& host);

std::unique_ptr<PeerProcess> startPeer(const PeerCommand& command, const QStringList& namespacePrefix = {});

bool waitForTcp(const QString& host, quint16 port, int limitMs);
bool waitForUdpEcho(const QString& host, quint16 port, int limitMs);

// A TCP peer on 127.0.0.1 that answers the first read of each connection
// with the reply of that connection (the last one repeats), then stays
// silent until the client leaves. It records what each connection sent.
class ScriptedPeer {
public:
    ScriptedPeer(quint16 port, QList<QByteArray> replies);
    ~ScriptedPeer();
    bool listening() const { return listener_ >= 0; }
    quint16 port() const { return port_; }
    QList<QByteArray> requests() const;

private:
    void serve();
    int listener_ = -1;
    quint16 port_ = 0;
    QList<QByteArray> replies_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::thread thread_;
};
