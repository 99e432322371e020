#include "mosquitto_test_broker.h"

#include "test_support.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace {

constexpr int kProcessTimeoutMs = 5000;
const QString kProbeTopic = QStringLiteral("korvane-test/probe");

QString FindBroker()
{
    for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
        if (QFile::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    }
    return QStringLiteral("mosquitto");
}

// SIGSTOP or SIGCONT to a peer process while it runs.
void Signal(const QProcess& process, int signal)
{
    if (process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process.processId()), signal);
}

bool Accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

}  // namespace

MosquittoTestBroker::MosquittoTestBroker()
    : port(FreePort())
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

MosquittoTestBroker::~MosquittoTestBroker()
{
    Stop();
}

quint16 MosquittoTestBroker::FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool MosquittoTestBroker::Start(bool allowAnonymous)
{
    QFile config(directory.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous %2\npersistence false\n")
                     .arg(port)
                     .arg(allowAnonymous ? QStringLiteral("true") : QStringLiteral("false"))
                     .toUtf8());
    if (!passwordFile.isEmpty())
        config.write(QStringLiteral("password_file %1\n").arg(passwordFile).toUtf8());
    if (noDelay)
        config.write("set_tcp_nodelay true\n");
    if (mostPacketBytes > 0)
        config.write(QStringLiteral("max_packet_size %1\n").arg(mostPacketBytes).toUtf8());
    if (logPackets) {
        // A broker started as root writes it after dropping to its own user.
        QFile log(LogPath());
        if (!log.open(QIODevice::WriteOnly))
            return false;
        log.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
        QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ExeOther);
        config.write(QStringLiteral("log_dest file %1\nlog_type all\n").arg(LogPath()).toUtf8());
    }
    config.close();
    process.start(FindBroker(), {QStringLiteral("-c"), directory.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process.waitForStarted(kProcessTimeoutMs))
        return false;
    return TestSupport::WaitUntil([this] { return Accepts(port); }, kProcessTimeoutMs);
}

bool MosquittoTestBroker::AddUser(const QString& user, const QString& password)
{
    const QString path = directory.filePath(QStringLiteral("passwords"));
    QStringList arguments{QStringLiteral("-b")};
    if (!QFile::exists(path))
        arguments << QStringLiteral("-c");
    arguments << path << user << password;
    QProcess tool;
    tool.start(QStringLiteral("mosquitto_passwd"), arguments);
    if (!tool.waitForFinished(kProcessTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    // A broker started as root reads the file after dropping to its own user.
    constexpr QFile::Permissions kReadable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(path, kReadable);
    QFile::setPermissions(directory.path(), kReadable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    passwordFile = path;
    return true;
}

QString MosquittoTestBroker::LogPath() const
{
    return directory.filePath(QStringLiteral("mosquitto.log"));
}

QByteArray MosquittoTestBroker::Log() const
{
    QFile log(LogPath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void MosquittoTestBroker::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    Resume();  // a frozen broker would hold the terminate signal
    process.terminate();
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        process.kill();
        process.waitForFinished(kProcessTimeoutMs);
    }
}

void MosquittoTestBroker::Pause()
{
    Signal(process, SIGSTOP);
}

void MosquittoTestBroker::Resume()
{
    Signal(process, SIGCONT);
}

Mqtt311OnlyBroker::~Mqtt311OnlyBroker()
{
    Resume();  // a frozen proxy would not see its input end
    process.closeWriteChannel();
    if (!process.waitForFinished(kProcessTimeoutMs))
        process.kill();
}

bool Mqtt311OnlyBroker::Start(quint16 upstream)
{
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(KV_MQTT311_ONLY_PROXY), QString::number(upstream)});
    if (!process.waitForStarted(kProcessTimeoutMs)
        || !TestSupport::WaitUntil([this] { return process.canReadLine(); }))
        return false;
    port = static_cast<quint16>(process.readLine().trimmed().toUInt());
    return port != 0;
}

int Mqtt311OnlyBroker::Refusals()
{
    output += process.readAllStandardOutput();
    return static_cast<int>(output.count("refused 5"));
}

void Mqtt311OnlyBroker::Pause()
{
    Signal(process, SIGSTOP);
}

void Mqtt311OnlyBroker::Resume()
{
    Signal(process, SIGCONT);
}

MqttTestSubscriber::MqttTestSubscriber(quint16 port, const QStringList& topics)
    : port(port)
{
    QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                             QStringLiteral("-V"), QStringLiteral("5"), QStringLiteral("--retain-as-published"),
                             QStringLiteral("-F"), QStringLiteral("%t %q %r %x")};
    for (const QString& topic : topics + QStringList{kProbeTopic})
        arguments << QStringLiteral("-t") << topic;
    process.start(QStringLiteral("mosquitto_sub"), arguments);
    process.waitForStarted(kProcessTimeoutMs);
}

MqttTestSubscriber::~MqttTestSubscriber()
{
    process.kill();
    process.waitForFinished(kProcessTimeoutMs);
}

bool MqttTestSubscriber::WaitReady()
{
    for (int attempt = 0; attempt < 25; ++attempt) {
        MqttTestPublish(port, kProbeTopic, QByteArray("probe"));
        Message message;
        if (Next(kProbeTopic, &message, 200))
            return true;
    }
    return false;
}

bool MqttTestSubscriber::ReadLines()
{
    process.waitForReadyRead(10);
    buffer += process.readAllStandardOutput();
    qsizetype newline = buffer.indexOf('\n');
    while (newline >= 0) {
        const QList<QByteArray> fields = buffer.left(newline).split(' ');
        buffer.remove(0, newline + 1);
        newline = buffer.indexOf('\n');
        if (fields.size() < 3)
            continue;
        Message message;
        message.topic = QString::fromUtf8(fields.at(0));
        message.qos = fields.at(1).toInt();
        message.retain = fields.at(2) == "1";
        message.payload = fields.size() > 3 ? QByteArray::fromHex(fields.at(3)) : QByteArray();
        pending.append(message);
    }
    return !pending.isEmpty();
}

bool MqttTestSubscriber::Next(const QString& prefix, Message* out, int timeoutMs)
{
    return TestSupport::WaitUntil(
        [&] {
            ReadLines();
            for (qsizetype index = 0; index < pending.size(); ++index) {
                if (pending.at(index).topic.startsWith(prefix)) {
                    *out = pending.takeAt(index);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

bool MqttTestPublish(quint16 port, const QString& topic, const QByteArray& payload)
{
    QProcess publisher;
    QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                             QString::number(port), QStringLiteral("-t"), topic};
    if (payload.isEmpty())
        arguments << QStringLiteral("-n");
    else
        arguments << QStringLiteral("-s");
    publisher.start(QStringLiteral("mosquitto_pub"), arguments);
    if (!publisher.waitForStarted(kProcessTimeoutMs))
        return false;
    publisher.write(payload);
    publisher.closeWriteChannel();
    if (!publisher.waitForFinished(kProcessTimeoutMs)) {
        publisher.kill();
        publisher.waitForFinished(kProcessTimeoutMs);
        return false;
    }
    return publisher.exitCode() == 0;
}
