#pragma once

#include "log_batch.h"
#include "log_event.h"
#include "log_write_health.h"
#include "name_key.h"
#include "system_log.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <memory>

class LogWriterWorker;

// The process-wide front end of the event log. Any thread may log; secrets
// are masked on the caller's thread, and the lines are written by a
// LogWriterWorker on the thread "LogManagerWorkerThread".
class LogManager : public QObject {
    Q_OBJECT

public:
    // Starts the writer thread and returns once the log directories exist.
    // The process uses Instance(); a separately built manager is for tests.
    LogManager();
    ~LogManager() override;

    // The process's manager, built on the first call and destroyed at exit.
    static LogManager* Instance();

    Q_INVOKABLE void logError(const QString& protocol, const QString& protocol_type,
                              const QString& message, const QString& code = QString(),
                              const QString& details = QString());
    // Logs only when the value differs from the last one logged for the tag.
    Q_INVOKABLE void logTagValueChanged(const QString& protocol, const QString& protocol_type,
                                        const QString& tag, const QVariant& value);
    // Many tag values of one protocol, in order, each as logTagValueChanged
    // would log it; one time stamp, one pass under each lock, and the head
    // of their lines formatted once.
    void logTagValuesChanged(const QString& protocol, const QString& protocol_type,
                             const QList<LogTagValue>& values);
    Q_INVOKABLE void logProtocolStatusChanged(const QString& protocol,
                                              const QString& protocol_type,
                                              const QString& status);
    // Writes out everything queued, closes the files, runs the retention
    // cleanup and stops the writer thread. Idempotent; later events are dropped.
    Q_INVOKABLE void flushAndStop();
    // Deletes every log file and recreates the empty tree. Never call it on
    // the writer thread.
    Q_INVOKABLE bool clearAllLogs();

    // Redacts the event, mirrors it to the operating-system log and queues
    // it; the calling thread formats its line.
    void EnqueueEvent(const LogEvent& event);

    // Mirrors errors and status lines to the platform's log under identifier.
    void EnableSystemLog(const QString& identifier);
    // Replaces the mirror sink; an empty pointer turns mirroring off. The
    // writer's failures go there too.
    void SetSystemLogSink(std::shared_ptr<SystemLog::Sink> sink);
    // Why log lines are being lost (a file system full or read-only, say);
    // empty while the log files take them.
    QString LogWriteFailure() const;

private:
    // Remembers value as the last logged of the tag; false when it was that
    // already. Called under lastValuesMutex.
    static bool RememberLogged(QHash<NameKey, QVariant>& tags, const QString& tag, const QVariant& value);
    // Queues formatted tag value lines, unless the log is stopping.
    void EnqueueTagLines(const LogBatch& lines);

    QThread workerThread;
    QPointer<LogWriterWorker> worker;
    // The writer's, kept here so that it outlives the writer.
    std::shared_ptr<LogWriteHealth> writeHealth;
    QMutex mutex;
    std::shared_ptr<SystemLog::Sink> systemLogSink;
    QMutex lastValuesMutex;
    // The last value logged of each tag, by protocol name and tag name: two
    // levels, so that no key is built per value, and so that no protocol
    // and tag name can pass for another pair that joins to the same text.
    QHash<NameKey, QHash<NameKey, QVariant>> lastTagValues;
    int stopState = 0;
};
