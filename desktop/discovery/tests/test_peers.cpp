#include "test_peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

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
            QStringList{QStringLiteral("NODE_PATH=" DISCOVERY_NPM_WORK_DIR "/node_modules"), "node"} +
                nodeArguments(script) + extra,
            QStringLiteral("ready"), 60000};
}

int runShell(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        *output += chunk;
    return ::pclose(pipe);
}

} // namespace

PeerCommand opcUaPeer()
{
    return nodePeer("opcua_server.js", {QStringLiteral(DISCOVERY_NPM_WORK_DIR)});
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

QString installNpmPeers()
{
    namespace fs = std::filesystem;
    const fs::path work = DISCOVERY_NPM_WORK_DIR;
    // node-snap7 builds its native part at install; both files exist only after a whole install.
    const auto installed = [&work] {
        return fs::exists(work / "node_modules" / "node-opcua" / "package.json") &&
               fs::exists(work / "node_modules" / "node-snap7" / "build" / "Release" / "node_snap7.node");
    };
    if (installed())
        return QString();
    std::string output;
    if (runShell("command -v node && command -v npm", &output) != 0)
        return QStringLiteral("node and npm are not installed");
    fs::create_directories(work);
    // Several test programs may ask at once.
    const int lock = ::open((work / "install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return QStringLiteral("cannot lock the npm peer folder");
    output.clear();
    if (!installed()) {
        for (const char* file : {"package.json", "package-lock.json"})
            fs::copy_file(fs::path(DISCOVERY_NPM_PEER_DIR) / file, work / file, fs::copy_options::overwrite_existing);
        // Built against the installed Node.js headers, without a download.
        runShell("cd '" + work.string() +
                     "' && npm_config_nodedir=/usr npm_config_build_from_source=true timeout 900 npm ci "
                     "--no-audit --no-fund --loglevel=error 2>&1",
                 &output);
    }
    const bool ready = installed();
    ::close(lock);
    return ready ? QString() : QStringLiteral("installing the npm peers failed: ") + QString::fromStdString(output);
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
