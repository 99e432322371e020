#include "cutting_proxy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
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

    void ArmAnswer(const QByteArray& marker)
    {
        std::lock_guard lock(mutex_);
        answerMarker_ = marker;
    }

    int Cuts() const { return cuts_; }
    int Held() const { return held_; }

    void Delay(const QList<QByteArray>& markers, int delay_ms)
    {
        std::lock_guard lock(mutex_);
        delayMarkers_ = markers;
        delayMs_ = delay_ms;
    }

private:
    // True, once, when the marker ends in the bytes just read: a marker
    // seen before arming never counts.
    bool TakeMarkerIn(QByteArray& marker, const QByteArray& tail, const QByteArray& data)
    {
        std::lock_guard lock(mutex_);
        if (marker.isEmpty())
            return false;
        const QByteArray seen = tail + data;
        const qsizetype at = seen.lastIndexOf(marker);
        if (at < 0 || at + marker.size() <= tail.size())
            return false;
        marker.clear();
        return true;
    }

    // When the bytes just read go on to the server: held for the delay
    // when they hold a statement to delay, and never before what the
    // client sent earlier.
    qint64 ReleaseTime(const QByteArray& data, qint64 earliest)
    {
        std::lock_guard lock(mutex_);
        const qint64 now = clock_.elapsed();
        for (const QByteArray& marker : std::as_const(delayMarkers_)) {
            if (data.contains(marker))
                return std::max(earliest, now) + delayMs_;
        }
        return std::max(earliest, now);
    }

    void Accept()
    {
        while (QTcpSocket* client = listener_->nextPendingConnection()) {
            auto* server = new QTcpSocket(client);
            // The last bytes the client sent, to find a marker split
            // across two reads.
            auto tail = std::make_shared<QByteArray>();
            auto held = std::make_shared<std::deque<std::pair<qint64, QByteArray>>>();
            // The server's next answer is to be dropped with the connection.
            auto dropAnswer = std::make_shared<bool>(false);
            auto* release = new QTimer(client);
            release->setSingleShot(true);
            connect(client, &QTcpSocket::readyRead, this, [this, client, server, tail, held, release, dropAnswer] {
                const QByteArray data = client->readAll();
                const bool cut = TakeMarkerIn(marker_, *tail, data);
                *dropAnswer = *dropAnswer || TakeMarkerIn(answerMarker_, *tail, data);
                *tail = (*tail + data).right(kTail);
                if (cut) {
                    ++cuts_;
                    server->abort();
                    client->abort();
                    client->deleteLater();
                    return;
                }
                const qint64 at = ReleaseTime(data, held->empty() ? 0 : held->back().first);
                if (held->empty() && at <= clock_.elapsed()) {
                    server->write(data);
                    return;
                }
                held->push_back({at, data});
                ++held_;
                if (!release->isActive())
                    release->start(int(std::max<qint64>(0, held->front().first - clock_.elapsed())));
            });
            // Sends what is due, in order, and waits for the next.
            connect(release, &QTimer::timeout, client, [this, server, held, release] {
                while (!held->empty() && held->front().first <= clock_.elapsed()) {
                    server->write(held->front().second);
                    held->pop_front();
                    --held_;
                }
                if (!held->empty())
                    release->start(int(held->front().first - clock_.elapsed()));
            });
            connect(server, &QTcpSocket::readyRead, client, [this, client, server, dropAnswer] {
                if (!*dropAnswer) {
                    client->write(server->readAll());
                    return;
                }
                ++cuts_;
                server->abort();
                client->abort();
                client->deleteLater();
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            server->connectToHost(QHostAddress::LocalHost, serverPort_);
        }
    }

    const quint16 serverPort_;
    QTcpServer* listener_;
    std::mutex mutex_;
    QByteArray marker_;
    QByteArray answerMarker_;
    std::atomic<int> cuts_{0};
    std::atomic<int> held_{0};
    QList<QByteArray> delayMarkers_;
    int delayMs_ = 0;
    QElapsedTimer clock_ = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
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

void CuttingProxy::CutAnswerOnce(const QByteArray& marker)
{
    relay_->ArmAnswer(marker);
}

int CuttingProxy::Held() const
{
    return relay_->Held();
}

void CuttingProxy::DelayStatements(const QList<QByteArray>& markers, int delay_ms)
{
    relay_->Delay(markers, delay_ms);
}

int CuttingProxy::Cuts() const
{
    return relay_->Cuts();
}
