#pragma once

#include "log_event.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTextStream>

#include <limits>
#include <memory>

class QTimer;

// Writes queued log events, every 200 ms, to one file per day under "daily"
// and one file per protocol and hour under "protocols", and removes files
// past their retention, and the oldest files whenever all together grow past
// the size limit. Lives on the log manager's writer thread; only
// EnqueueEvent may be called from other threads.
class LogWriterWorker : public QObject {
    Q_OBJECT

public:
    struct HotFileState {
        QDateTime hour;
        QString path;
        QFile file;
        QTextStream stream;
    };

    LogWriterWorker();
    ~LogWriterWorker() override;

    QString LogsRoot() const;
    QString DailyDir() const;
    QString ProtocolsDir() const;
    QString DailyFilePath(const QDate& date) const;
    QString HotFilePath(const QString& protocol, const QDateTime& hour) const;
    // "phex_" plus the lower-case hex of the name's UTF-8 bytes; a name that
    // already has that form is returned unchanged.
    QString SanitizeProtocolName(const QString& name) const;

    // Deletes daily files older than the retention period counted back from
    // date (date itself included in the period).
    void CleanupDailyLogs(const QDate& date);
    // Deletes hourly files whose hour began more than 24 hours before now.
    void CleanupAllHotLogs(const QDateTime& now);
    void CleanupHotLogsForProtocol(const QString& protocol, const QDateTime& now);

public slots:
    void Initialize();
    void EnqueueEvent(const LogEvent& event);
    void SetRetentionDays(int days);
    // The most bytes all log files may take together; 0 or less sets the
    // default (the smaller of 4 GiB and a tenth of the file system).
    void SetSizeLimit(qint64 bytes);
    void Shutdown();
    bool ClearAllLogs();

private slots:
    void ProcessQueue();
    void Flush();

private:
    void PrepareLogDirectories();
    void WriteEvent(const LogEvent& event);
    void EnsureDailyFile(const QDate& date);
    HotFileState& EnsureHotFile(const QString& protocol, const QDateTime& hour);
    void CloseAllFiles();
    void ReportOpenFailure(const QString& path, const QFile& file);
    // Deletes the oldest files until the logs take at most nine tenths of
    // the limit, and logs what it removed.
    void KeepWithinSizeLimit();

    QQueue<LogEvent> queue;
    QMutex queueMutex;
    QTimer* processTimer = nullptr;
    QTimer* flushTimer = nullptr;
    QDate dailyDate;
    QFile dailyFile;
    QTextStream dailyStream;
    QHash<QString, std::shared_ptr<HotFileState>> hotFiles;
    QHash<QString, QDateTime> lastHotCleanup;
    int retentionDays = 1;
    qint64 sizeLimit = 0;
    // The logs' total size: listed at start and at each pruning, and counted
    // up line by line in between, so writing never asks the file system.
    qint64 loggedBytes = 0;
    // Where the next pruning starts: the limit, or above it while files that
    // should have gone could not be deleted, so that not every line lists them.
    qint64 pruneAbove = std::numeric_limits<qint64>::max();
    bool initialized = false;
    bool shutDown = false;
    bool openFailureReported = false;
};
