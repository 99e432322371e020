#include "test_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>


PeerProcess::PeerProcess(const QString& program, const QStringList& arguments, const QString& readyWord, int readyMs)
    : readyWord_(readyWord)
    , readyMs_(readyMs)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, arguments);
}

bool PeerProcess::waitUntilReady()
{
    if (!process_.waitForStarted(5000))
        return false;
    if (readyWord_.isEmpty())
        return true;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < readyMs_ && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(100);
        output_ += QString::fromLocal8Bit(process_.readAll());
        if (output_.contains(readyWord_))
            return true;
    }
    output_ += QString::fromLocal8Bit(process_.readAll());
    return false;
}

PeerProcess::~PeerProcess()
{
    process_.kill();
    process_.waitForFinished(3000);
}

PeerCommand modbusPeer(const QString& host, const QStringList& extra)
{
    return {QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(KORVANE_MODBUS_PEER_SCRIPT), "--host", host, "--port", "502"} + extra,
            QStringLiteral("READY")};
}

PeerCommand mosquittoPeer(const QTemporaryDir& dir, bool anonymous)
{
    const QString path = QDir(dir.path()).filePath(anonymous ? "open.conf" : "closed.conf");
    QFile config(path);
    if (config.open(QIODevice::WriteOnly))
        config.write(QStringLiteral("listener 1883\nallow_anonymous %1\npersistence false\n")
                         .arg(anonymous ? "true" : "false")
                         .toUtf8());
    config.close();
    // A broker started as root reads its configuration after dropping to its own user.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    return {QStringLiteral("mosquitto"), {"-c", path}, QString()};
}

PeerCommand httpPeer(const QString& host, const QTemporaryDir& dir)
{
    return {QStringLiteral("/usr/bin/python3"), {"-m", "http.server", "80", "--bind", host, "--directory", dir.path()},
            QString()};
}

PeerCommand udpEchoPeer(quint16 port)
{
    return {QStringLiteral("socat"), {QStringLiteral("UDP4-RECVFROM:%1,fork").arg(port), "PIPE"}, QString()};
}

namespace {

QStringList nodeArguments(const char* script)
{
    return {QStringLiteral(DISCOVERY_NPM_PEER_DIR "/") + QString::fromLatin1(script)};
}

PeerCommand nodePeer(const char* script, const QStringList& extra)
{
    return {QStringLiteral("env"),
            QStringList{QStringLiteral("NODE_PATH=" KORVANE_NPM_MODULES), "node"} +
                nodeArguments(script) + extra,
            QStringLiteral("ready"), 60000};
}

} // namespace

PeerCommand opcUaPeer()
{
    return nodePeer("opcua_server.js", {QStringLiteral(DISCOVERY_PEER_WORK_DIR)});
}

PeerCommand s7Peer()
{
    return nodePeer("s7_server.js", {});
}

PeerCommand adapterPeer(const QString& host)
{
    return {QStringLiteral(KV_DISCOVERY_ADAPTER), {host}, QStringLiteral("ready")};
}

std::unique_ptr<PeerProcess> startPeer(const PeerCommand& command, const QStringList& namespacePrefix)
{
    if (namespacePrefix.isEmpty())
        return std::make_unique<PeerProcess>(command.program, command.arguments, command.readyWord, command.readyMs);
    const QStringList arguments = namespacePrefix.mid(1) + QStringList{command.program} + command.arguments;
    return std::make_unique<PeerProcess>(namespacePrefix.first(), arguments, command.readyWord, command.readyMs);
}

bool waitForTcp(const QString& host, quint16 port, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        QTcpSocket socket;
        socket.connectToHost(host, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool waitForUdpEcho(const QString& host, quint16 port, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    QUdpSocket socket;
    while (timer.elapsed() < limitMs) {
        socket.writeDatagram("?", 1, QHostAddress(host), port);
        if (socket.waitForReadyRead(200))
            return true;
    }
    return false;
}

ScriptedPeer::ScriptedPeer(quint16 port, QList<QByteArray> replies) : replies_(std::move(replies))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

QList<QByteArray> ScriptedPeer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedPeer::serve()
{
    auto readable = [this](int fd) {
        while (!stop_.load()) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    };
    for (int index = 0; readable(listener_); ++index) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        char buffer[512];
        const ssize_t received = readable(client) ? ::recv(client, buffer, sizeof buffer, 0) : 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.append(QByteArray(buffer, received > 0 ? received : 0));
        }
        const QByteArray& reply = replies_.at(std::min<qsizetype>(index, replies_.size() - 1));
        if (!reply.isEmpty())
            ::send(client, reply.constData(), reply.size(), MSG_NOSIGNAL);
        // Silent until the client leaves.
        while (readable(client) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }
}
