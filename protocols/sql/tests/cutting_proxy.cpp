#include "cutting_proxy.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <mutex>

// Bytes of a client's stream kept between reads: more than any marker.
constexpr qsizetype kTail = 256;

class CuttingRelay : public QObject {
public:
    explicit CuttingRelay(quint16 server_port) : serverPort_(server_port), listener_(new QTcpServer(this))
    {
        connect(listener_, &QTcpServer::newConnection, this, &CuttingRelay::Accept);
    }

    quint16 Listen()
    {
        listener_->listen(QHostAddress::LocalHost, 0);
        return listener_->serverPort();
    }

    void Arm(const QByteArray& marker)
    {
        std::lock_guard lock(mutex_);
        marker_ = marker;
    }

    int Cuts() const { return cuts_; }

private:
    // True, once, when the marker ends in the bytes just read: a marker
    // seen before arming never counts.
    bool TakeMarkerIn(const QByteArray& tail, const QByteArray& data)
    {
        std::lock_guard lock(mutex_);
        if (marker_.isEmpty())
            return false;
        const QByteArray seen = tail + data;
        const qsizetype at = seen.lastIndexOf(marker_);
        if (at < 0 || at + marker_.size() <= tail.size())
            return false;
        marker_.clear();
        return true;
    }

    void Accept()
    {
        while (QTcpSocket* client = listener_->nextPendingConnection()) {
            auto* server = new QTcpSocket(client);
            // The last bytes the client sent, to find a marker split
            // across two reads.
            auto tail = std::make_shared<QByteArray>();
            connect(client, &QTcpSocket::readyRead, this, [this, client, server, tail] {
                const QByteArray data = client->readAll();
                const bool cut = TakeMarkerIn(*tail, data);
                *tail = (*tail + data).right(kTail);
                if (cut) {
                    ++cuts_;
                    server->abort();
                    client->abort();
                    client->deleteLater();
                    return;
                }
                server->write(data);
            });
            connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            server->connectToHost(QHostAddress::LocalHost, serverPort_);
        }
    }

    const quint16 serverPort_;
    QTcpServer* listener_;
    std::mutex mutex_;
    QByteArray marker_;
    std::atomic<int> cuts_{0};
};

CuttingProxy::CuttingProxy(quint16 server_port) : relay_(new CuttingRelay(server_port))
{
    relay_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, relay_, &QObject::deleteLater);
    thread_.start();
    QMetaObject::invokeMethod(relay_, [this] { port_ = relay_->Listen(); }, Qt::BlockingQueuedConnection);
}

CuttingProxy::~CuttingProxy()
{
    thread_.quit();
    thread_.wait();
}

quint16 CuttingProxy::Port() const
{
    return port_;
}

void CuttingProxy::CutOnce(const QByteArray& marker)
{
    relay_->Arm(marker);
}

int CuttingProxy::Cuts() const
{
    return relay_->Cuts();
}
