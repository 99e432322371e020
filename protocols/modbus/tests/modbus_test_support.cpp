#include "modbus_test_support.h"

#include "log_file_wait.h"
#include "log_manager.h"
#include "log_paths.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QRegularExpression>

#include <memory>

namespace ModbusTest {

namespace {

constexpr int kPeerStartMs = 10000;
constexpr int kPeerAnswerMs = 5000;

QMutex& ErrorsLock()
{
    static QMutex mutex;
    return mutex;
}

QStringList& Errors()
{
    static QStringList errors;
    return errors;
}

class RecordingSink : public SystemLog::Sink {
public:
    void Write(SystemLog::Severity severity, const QString& subject, const QString& message) override
    {
        if (severity != SystemLog::Severity::Error)
            return;
        QMutexLocker lock(&ErrorsLock());
        Errors() << subject + QStringLiteral(": ") + message;
    }
};

}  // namespace

void PeerServer::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.write("quit\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

bool PeerServer::StartTcp(const QStringList& options)
{
    return Start(QStringList{QStringLiteral("--mode"), QStringLiteral("tcp")} + options);
}

bool PeerServer::StartRtu(const QString& device, const QStringList& options)
{
    return Start(QStringList{QStringLiteral("--mode"), QStringLiteral("rtu"), QStringLiteral("--device"), device}
                 + options);
}

bool PeerServer::Start(const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(KORVANE_MODBUS_PEER_SCRIPT)} + arguments);
    if (!process.waitForStarted(kPeerStartMs))
        return false;
    const QString ready = ReadLine(kPeerStartMs);
    if (!ready.startsWith(QLatin1String("READY ")))
        return false;
    port = ready.mid(6).toInt();
    return true;
}

QString PeerServer::ReadLine(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(50);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

QString PeerServer::Command(const QString& line)
{
    process.write((line + QLatin1Char('\n')).toUtf8());
    return ReadLine(kPeerAnswerMs);
}

int PeerServer::Get(int unit, const QString& table, int address)
{
    const QString answer = Command(QStringLiteral("get %1 %2 %3").arg(unit).arg(table).arg(address));
    return answer.startsWith(QLatin1String("VALUE ")) ? answer.mid(6).toInt() : -1;
}

bool PeerServer::Set(int unit, const QString& table, int address, int value)
{
    return Command(QStringLiteral("set %1 %2 %3 %4").arg(unit).arg(table).arg(address).arg(value))
           == QLatin1String("OK");
}

int PeerServer::Count(int functionCode)
{
    const QString answer = Command(QStringLiteral("count %1").arg(functionCode));
    return answer.startsWith(QLatin1String("COUNT ")) ? answer.mid(6).toInt() : -1;
}

MbpollResult RunMbpoll(const QStringList& arguments, int timeout_ms)
{
    QProcess mbpoll;
    mbpoll.setProcessChannelMode(QProcess::MergedChannels);
    mbpoll.start(QStringLiteral("mbpoll"), QStringList{QStringLiteral("-1")} + arguments);
    MbpollResult result;
    // The event loop keeps running: the server under test lives on this thread.
    if (!WaitUntil([&mbpoll] { return mbpoll.state() == QProcess::NotRunning; }, timeout_ms)) {
        mbpoll.kill();
        mbpoll.waitForFinished(1000);
        return result;
    }
    result.finished = true;
    result.exitCode = mbpoll.exitCode();
    result.output = QString::fromUtf8(mbpoll.readAll());
    return result;
}

std::optional<int> MbpollValue(const MbpollResult& result, int reference)
{
    const QRegularExpression line(QStringLiteral("^\\[%1\\]:\\s+(-?\\d+)").arg(reference),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(result.output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QStringList LoggedErrors()
{
    QMutexLocker lock(&ErrorsLock());
    return Errors();
}

void ClearLoggedErrors()
{
    QMutexLocker lock(&ErrorsLock());
    Errors().clear();
}

bool WaitForLoggedError(const QString& fragment, int timeout_ms)
{
    return WaitUntil(
        [&fragment] {
            const QStringList errors = LoggedErrors();
            return std::any_of(errors.cbegin(), errors.cend(),
                               [&fragment](const QString& error) { return error.contains(fragment); });
        },
        timeout_ms);
}

bool WaitForLogFileLine(const QStringList& fragments, int timeout_ms)
{
    return LogFiles::WaitForLine(fragments, timeout_ms);
}

void SetUpEventLog(const QString& root)
{
    LogPaths::SetRoot(root);
    LogManager::Instance()->SetSystemLogSink(std::make_shared<RecordingSink>());
}

ProtocolTag MakeTag(const QString& name, int registerType, int address, int unitId)
{
    ProtocolTag tag;
    tag.name = name;
    tag.customData = {{QStringLiteral("RegisterType"), registerType},
                      {QStringLiteral("Address"), address},
                      {QStringLiteral("Id"), unitId}};
    return tag;
}

ProtocolData MakeProtocol(const QString& name, const QMap<QString, QVariant>& settings,
                          const QList<ProtocolTag>& tags)
{
    ProtocolData data;
    data.name = name;
    data.customData = settings;
    for (const ProtocolTag& tag : tags)
        data.AddNewTag(tag);
    return data;
}

}  // namespace ModbusTest
