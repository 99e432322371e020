#include "harness_session.h"

#include "future_continuation.h"
#include "log_manager.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>

#include <unistd.h>

#include <cstdio>

namespace {

// Mirrors every logged error to the output.
class ErrorPrinter : public SystemLog::Sink {
public:
    void Write(SystemLog::Severity severity, const QString& subject, const QString& message) override
    {
        if (severity == SystemLog::Severity::Error)
            HarnessSession::Print({{"event", "error"}, {"protocol", subject}, {"message", message}});
    }
};

}  // namespace

HarnessSession::HarnessSession() : manager(std::make_unique<ProtocolManager>())
{
    LogManager::Instance()->SetSystemLogSink(std::make_shared<ErrorPrinter>());
    connect(manager.get(), &ProtocolManager::ProtocolStatusChanged, this,
            [](const QString& name, const QString& status, bool) {
                Print({{"event", "status"}, {"protocol", name}, {"status", status}});
            });
    WatchCreatedProtocols();
}

HarnessSession::~HarnessSession()
{
    manager.reset();
    LogManager::Instance()->SetSystemLogSink(nullptr);
}

void HarnessSession::Print(const QJsonObject& event)
{
    static QMutex mutex;
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    QMutexLocker locker(&mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void HarnessSession::WatchCreatedProtocols()
{
    // Every registered factory is wrapped so that the harness sees each new
    // instance's value changes; the manager places the instances as usual.
    for (auto it = ProtocolIf::Registry().begin(); it != ProtocolIf::Registry().end(); ++it) {
        ProtocolIf::Factory original = it.value();
        it.value() = [this, original](const ProtocolData& data, QObject* parent) {
            ProtocolIf::Pointer created = original(data, parent);
            if (created) {
                protocols.insert(data.name, created.get());
                connect(created.get(), &ProtocolIf::ValueChanged, this,
                        [](const QString& name, const QString& tag, const QString& value) {
                            Print({{"event", "value"}, {"protocol", name}, {"tag", tag}, {"value", value}});
                        });
            }
            return created;
        };
    }
}

bool HarnessSession::Load(const QJsonObject& configuration)
{
    const ReplaceResult result = manager->ReplaceConfiguration(configuration);
    if (result.outcome == ReplaceResult::Rejected) {
        Print({{"event", "error"}, {"message", result.message}});
        return false;
    }
    manager->ConnectAllProtocols();
    return true;
}

void HarnessSession::ReadCommands(int fd)
{
    input = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(input.get(), &QSocketNotifier::activated, this, &HarnessSession::ReadAvailableInput);
}

void HarnessSession::ReadAvailableInput()
{
    char buffer[4096];
    const ssize_t got = ::read(static_cast<int>(input->socket()), buffer, sizeof buffer);
    if (got > 0) {
        pending.append(buffer, static_cast<qsizetype>(got));
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            RunCommand(QString::fromUtf8(pending.left(end)).trimmed());
            pending.remove(0, end + 1);
        }
        return;
    }
    input->setEnabled(false);
    if (!pending.trimmed().isEmpty())
        RunCommand(QString::fromUtf8(pending).trimmed());
    pending.clear();
    emit InputEnded();
}

void HarnessSession::RunCommand(const QString& line)
{
    if (line.isEmpty())
        return;
    // publish [-from <sender>] <protocol> <tag> <value>; the value is the
    // rest of the line, the sender absent unless given.
    static const QRegularExpression command(
        QStringLiteral("^publish(?:-from\\s+(\\S+))?\\s+(\\S+)\\s+(\\S+)(?:\\s+(.*))?$"));
    const QRegularExpressionMatch match = command.match(line);
    if (!match.hasMatch()) {
        Print({{"event", "error"}, {"message", QStringLiteral("Unknown command: %1").arg(line)}});
        return;
    }
    Publish(match.captured(2), match.captured(3), match.captured(4), match.captured(1));
}

void HarnessSession::Publish(const QString& protocol, const QString& tag, const QString& value, const QString& sender)
{
    const QPointer<ProtocolIf> target = protocols.value(protocol);
    if (!target || !manager->NameExists(protocol)) {
        Print({{"event", "error"}, {"protocol", protocol}, {"message", QStringLiteral("No such protocol")}});
        return;
    }
    Protocols::WhenFinished(target->Publish(tag, value, sender), this,
                            [protocol, tag](const QFuture<bool>& future) {
                                if (Protocols::ResultOf(future).value_or(true))
                                    return;
                                Print({{"event", "error"},
                                       {"protocol", protocol},
                                       {"message", QStringLiteral("Publish refused by tag %1").arg(tag)}});
                            });
}

bool HarnessSession::Shutdown(int timeout_ms)
{
    QFuture<DisconnectReport> report = manager->DisconnectAllAsync(std::chrono::milliseconds(timeout_ms));
    QEventLoop loop;
    Protocols::WhenFinished(report, this, [&loop](const QFuture<DisconnectReport>&) { loop.quit(); });
    if (!report.isFinished())
        loop.exec();
    const QStringList timedOut = Protocols::ResultOf(report).value_or(DisconnectReport()).timedOut;
    manager->CloseAfterDisconnect(timedOut);
    return timedOut.isEmpty();
}
