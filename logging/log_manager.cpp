#include "log_manager.h"

#include "log_redactor.h"
#include "log_writer_worker.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSemaphore>
#include <QtDebug>

#include <limits>

namespace {
constexpr int kDailyRetentionDays = 90;
constexpr char kSizeLimitVariable[] = "KORVANE_LOG_MAX_BYTES";

// The current local time without a time-zone lookup on every call, which
// would cost a system call per logged event: the zone's offset is looked up
// once per second on each thread (offsets only change on whole seconds).
QDateTime CurrentLocalTime()
{
    thread_local qint64 offsetSecond = std::numeric_limits<qint64>::min();
    thread_local int offsetFromUtc = 0;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = nowMs / 1000;
    if (second != offsetSecond) {
        offsetFromUtc = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
        offsetSecond = second;
    }
    return QDateTime::fromMSecsSinceEpoch(nowMs, Qt::OffsetFromUTC, offsetFromUtc);
}

// A tag value event of the protocol, stamped now, still without its tag and
// value.
LogEvent TagValueEvent(const QString& protocol, const QString& protocol_type)
{
    LogEvent event;
    event.type = LogEventType::TagValueChanged;
    event.time = CurrentLocalTime();
    event.protocol = protocol;
    event.protocolType = protocol_type;
    return event;
}

enum StopState : int {
    kRunning = 0,
    kStopRequestedOnWriterThread = 1,
    kStopping = 2,
    kStopped = 3,
};
}  // namespace

LogManager::LogManager()
{
    qRegisterMetaType<LogEvent>("LogEvent");
    workerThread.setObjectName(QStringLiteral("LogManagerWorkerThread"));

    auto* writer = new LogWriterWorker;
    worker = writer;
    writeHealth = writer->Health();
    writer->moveToThread(&workerThread);
    connect(&workerThread, &QThread::started, writer, &LogWriterWorker::Initialize);
    connect(&workerThread, &QThread::finished, writer, &QObject::deleteLater);

    // Wait until the thread runs, and with it Initialize (connected first),
    // so that no event can be logged before the log directories exist.
    QSemaphore started;
    const QMetaObject::Connection startedConnection = connect(
        &workerThread, &QThread::started, this, [&started] { started.release(); },
        Qt::DirectConnection);
    workerThread.start(QThread::InheritPriority);
    started.acquire();
    disconnect(startedConnection);

    if (worker && stopState == kRunning
        && !QMetaObject::invokeMethod(worker, "SetRetentionDays", Qt::QueuedConnection,
                                      Q_ARG(int, kDailyRetentionDays))) {
        qCritical("Failed to queue the log retention update");
    }
    // The bound on the logs' total size, in bytes; the writer's default
    // unless the environment sets a positive number.
    const qint64 sizeLimit = qEnvironmentVariable(kSizeLimitVariable).toLongLong();
    if (sizeLimit > 0 && worker
        && !QMetaObject::invokeMethod(worker, "SetSizeLimit", Qt::QueuedConnection, Q_ARG(qint64, sizeLimit))) {
        qCritical("Failed to queue the log size limit");
    }
}

LogManager::~LogManager()
{
    flushAndStop();
}

LogManager* LogManager::Instance()
{
    static LogManager instance;
    return &instance;
}

void LogManager::logError(const QString& protocol, const QString& protocol_type,
                          const QString& message, const QString& code, const QString& details)
{
    LogEvent event;
    event.type = LogEventType::Error;
    event.time = CurrentLocalTime();
    event.protocol = protocol;
    event.protocolType = protocol_type;
    event.message = message;
    event.code = code;
    event.details = details;
    EnqueueEvent(event);
}

bool LogManager::RememberLogged(QHash<NameKey, QVariant>& tags, const QString& tag, const QVariant& value)
{
    const auto last = tags.find({tag});
    if (last == tags.end()) {
        tags.insert({tag}, value);
        return true;
    }
    // Tag values are texts: compared as such, without the variant's
    // comparison by meta-type; equal to what that would find.
    const bool same = last->metaType() == QMetaType::fromType<QString>()
            && value.metaType() == QMetaType::fromType<QString>()
        ? *static_cast<const QString*>(last->constData()) == *static_cast<const QString*>(value.constData())
        : *last == value;
    if (same)
        return false;
    *last = value;
    return true;
}

void LogManager::logTagValueChanged(const QString& protocol, const QString& protocol_type,
                                    const QString& tag, const QVariant& value)
{
    {
        QMutexLocker lock(&lastValuesMutex);
        if (!RememberLogged(lastTagValues[{protocol}], tag, value))
            return;
    }
    LogEvent event = TagValueEvent(protocol, protocol_type);
    event.tag = tag;
    event.value = value.toString();
    EnqueueEvent(event);
}

void LogManager::logTagValuesChanged(const QString& protocol, const QString& protocol_type,
                                     const QList<LogTagValue>& values)
{
    QList<qsizetype> changed;
    changed.reserve(values.size());
    {
        QMutexLocker lock(&lastValuesMutex);
        QHash<NameKey, QVariant>& tags = lastTagValues[{protocol}];
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (RememberLogged(tags, values[i].tag, QVariant(values[i].value)))
                changed.append(i);
        }
    }
    if (changed.isEmpty())
        return;
    // A tag value event has none of the fields that may hold secrets and is
    // not mirrored to the operating-system log: its lines are all it makes.
    LogBatch lines;
    lines.AppendTagValues(TagValueEvent(protocol, protocol_type), values, changed);
    EnqueueTagLines(lines);
}

void LogManager::EnqueueTagLines(const LogBatch& lines)
{
    QMutexLocker lock(&mutex);
    if (worker && stopState == kRunning)
        worker->EnqueueLines(lines);
}

void LogManager::logProtocolStatusChanged(const QString& protocol, const QString& protocol_type,
                                          const QString& status)
{
    LogEvent event;
    event.type = LogEventType::ProtocolStatusChanged;
    event.time = CurrentLocalTime();
    event.protocol = protocol;
    event.protocolType = protocol_type;
    event.status = status;
    EnqueueEvent(event);
}

void LogManager::EnqueueEvent(const LogEvent& event)
{
    // A tag value event, the bulk of the log, has none of the fields that
    // may hold secrets and is handed over as it is: a copy per event costs
    // a reference count on each of its texts, shared with other threads.
    const bool nothingToRedact =
        event.message.isEmpty() && event.details.isEmpty() && event.code.isEmpty() && event.status.isEmpty();
    LogEvent copy;
    if (!nothingToRedact) {
        copy = event;
        copy.message = LogRedactor::Redact(event.message);
        copy.details = LogRedactor::Redact(event.details);
        copy.code = LogRedactor::Redact(event.code);
        copy.status = LogRedactor::Redact(event.status);
    }
    const LogEvent& redacted = nothingToRedact ? event : copy;

    std::shared_ptr<SystemLog::Sink> sink;
    {
        QMutexLocker lock(&mutex);
        if (!worker || stopState != kRunning)
            return;
        sink = systemLogSink;
        worker->EnqueueEvent(redacted);
    }
    if (!sink || redacted.type == LogEventType::TagValueChanged)
        return;

    const bool isError = redacted.type == LogEventType::Error;
    QString text = isError ? redacted.message : redacted.status;
    if (isError && !redacted.details.isEmpty())
        text += QStringLiteral(" (") + redacted.details + QLatin1Char(')');
    const QString subject = redacted.protocol.isEmpty() ? redacted.protocolType : redacted.protocol;
    sink->Write(isError ? SystemLog::Severity::Error : SystemLog::Severity::Info, subject, text);
}

void LogManager::EnableSystemLog(const QString& identifier)
{
    SetSystemLogSink(SystemLog::CreatePlatformSink(identifier));
}

void LogManager::SetSystemLogSink(std::shared_ptr<SystemLog::Sink> sink)
{
    writeHealth->SetSink(sink);
    QMutexLocker lock(&mutex);
    systemLogSink = std::move(sink);
}

QString LogManager::LogWriteFailure() const
{
    return writeHealth->Failure();
}

void LogManager::flushAndStop()
{
    {
        QMutexLocker lock(&mutex);
        if (QThread::currentThread() == &workerThread) {
            // Stopping needs to wait for this very thread, so the stop is
            // handed to the manager's own thread.
            if (stopState != kRunning)
                return;
            stopState = kStopRequestedOnWriterThread;
            lock.unlock();
            if (thread() == &workerThread) {
                qCritical("Cannot transfer log shutdown because LogManager has worker-thread affinity");
            } else if (!QMetaObject::invokeMethod(this, "flushAndStop", Qt::QueuedConnection)) {
                qCritical("Failed to transfer log shutdown away from its worker thread");
            }
            return;
        }
        if (stopState == kStopping || stopState == kStopped)
            return;
        stopState = kStopping;
    }

    QPointer<LogWriterWorker> writer;
    {
        QMutexLocker lock(&mutex);
        writer = worker;
    }
    if (writer) {
        if (writer->thread() == &workerThread && workerThread.isRunning()) {
            if (!QMetaObject::invokeMethod(writer, "Shutdown", Qt::BlockingQueuedConnection))
                qCritical("Failed to invoke LogWriterWorker::Shutdown");
        } else {
            qCritical("Cannot shut down LogWriterWorker because its event loop is not running");
        }
    }
    if (workerThread.isRunning()) {
        workerThread.quit();
        if (!workerThread.wait())
            qCritical("Log writer thread failed to stop");
    }
    if (!workerThread.isRunning())
        workerThread.disconnect();
    if (writer && QCoreApplication::instance())
        qCritical("LogWriterWorker survived its thread's finished signal");

    QMutexLocker lock(&mutex);
    worker = nullptr;
    stopState = kStopped;
}

bool LogManager::clearAllLogs()
{
    QMutexLocker lock(&mutex);
    if (!worker || stopState != kRunning || worker->thread() != &workerThread
        || !workerThread.isRunning()) {
        return false;
    }
    bool cleared = false;
    if (!QMetaObject::invokeMethod(worker, "ClearAllLogs", Qt::BlockingQueuedConnection,
                                   Q_RETURN_ARG(bool, cleared))) {
        qCritical("Failed to invoke LogWriterWorker::ClearAllLogs");
        return false;
    }
    return cleared;
}
