#pragma once

#include "log_batch.h"
#include "log_event.h"
#include "name_key.h"
#include "log_output_file.h"
#include "log_write_health.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>

class AnyThreadTimer;
class QTimer;

// Writes queued log lines 200 ms after the first of them was handed in
// (sooner when a megabyte waits) and hands them to the system within 2 s, to
// one file per day under "daily" and one file per protocol and hour under
// "protocols", and removes files past their retention, and the oldest files
// whenever all together grow past the size limit or would leave the file
// system less free space than its floor (LogFiles::FreeSpaceFloor); when
// even that leaves no room, lines are dropped and counted. Its timers run
// only while lines wait, so an idle writer never wakes. Lives on the log
// manager's writer thread; only EnqueueEvent may be called from other threads.
class LogWriterWorker : public QObject {
    Q_OBJECT

public:
    struct HotFileState {
        explicit HotFileState(LogWriteHealth* health) : file(health) {}
        // The local day and hour whose file is open.
        QDate day;
        int hour = -1;
        QString path;
        LogOutputFile file;
        // When the protocol's old hourly files were last deleted, in UTC
        // milliseconds since the epoch; none yet when negative.
        qint64 cleanedAtMs = -1;
    };

    LogWriterWorker();
    ~LogWriterWorker() override;

    QString LogsRoot() const;
    QString DailyDir() const;
    QString ProtocolsDir() const;
    QString DailyFilePath(const QDate& date) const;
    QString HotFilePath(const QString& protocol, const QDateTime& hour) const;
    // The protocol's directory name (LogFiles::ProtocolDirName).
    QString SanitizeProtocolName(const QString& name) const;
    // Whether the files take the lines; shared with whoever reports it.
    std::shared_ptr<LogWriteHealth> Health() const { return health; }

    // Deletes daily files older than the retention period counted back from
    // date (date itself included in the period).
    void CleanupDailyLogs(const QDate& date);
    // Deletes hourly files whose hour began more than 24 hours before now.
    void CleanupAllHotLogs(const QDateTime& now);
    void CleanupHotLogsForProtocol(const QString& protocol, const QDateTime& now);

public slots:
    void Initialize();
    // Formats the event on the calling thread, under the queue's lock, and
    // queues its line.
    void EnqueueEvent(const LogEvent& event);
    // Queues lines formatted already, in their order; from any thread.
    void EnqueueLines(const LogBatch& lines);
    void SetRetentionDays(int days);
    // The most bytes all log files may take together; 0 or less sets the
    // default (the smaller of 4 GiB and a tenth of the file system). The
    // file system's free-space floor holds whatever the limit.
    void SetSizeLimit(qint64 bytes);
    void Shutdown();
    bool ClearAllLogs();

private slots:
    void ProcessQueue();
    void Flush();
    // Starts the processing period if lines wait and it is not running.
    void ArmProcessTimer();

private:
    // Adds to the pending lines under the queue's lock, and asks for an early
    // write once a megabyte waits.
    template <typename Append>
    void Enqueue(Append append);
    void PrepareLogDirectories();
    void WriteEvent(const LogEvent& event);
    // Writes one line of batch to its daily and its hourly file.
    void WriteLine(const LogBatch& batch, qsizetype index);
    void EnsureDailyFile(const QDate& date);
    HotFileState& EnsureHotFile(const QString& protocol, const QDate& day, int hour);
    // Runs the hourly-file cleanup of each protocol written so far whose
    // last one is an hour old.
    void CleanupHotLogsWhenDue();
    // Deletes the old hourly files in the protocols directory's dirName.
    void CleanupHotLogsIn(const QString& dirName, const QDateTime& now);
    void CloseAllFiles();
    // Creates the directory of a file about to be opened; a failure counts
    // as lines lost.
    void MakeFileDir(const QString& dir);
    void ReportOpenFailure(const LogOutputFile& file);
    // Deletes the oldest files until the logs take at most nine tenths of
    // the bound (the limit, or less to keep the free-space floor), and logs
    // what it removed. While lines are dropped, runs at most once a second.
    void KeepWithinSizeLimit();
    // Asks the file system for its free space, and sets floorAbove and
    // pruneAbove from it.
    void AskFreeSpace();
    // Counts a line that found no room, and says so once.
    void DropLine();
    // Writes how many lines were dropped, once room was found again.
    void ReportDroppedLines();

    // Lines handed in and not yet taken for writing; the writer swaps it with
    // writing, so that both keep their buffers. The lock and what it guards
    // are touched for every line by the threads that log, and writing by
    // the writer thread: each group has cache lines of its own, so that
    // neither thread's accesses evict the other's.
    alignas(64) QMutex queueMutex;
    LogBatch pending;
    // A write of pending is queued ahead of the timer.
    bool earlyWriteQueued = false;
    // The processing timer is running or asked for; cleared when pending is
    // taken, so the next line arms it again.
    bool processArmed = false;
    alignas(64) LogBatch writing;
    // Started by the thread whose line finds the queue empty; made by
    // Initialize.
    std::atomic<AnyThreadTimer*> processTimer{nullptr};
    QTimer* flushTimer = nullptr;
    // Since the oldest line written and not yet handed on; invalid when none.
    QElapsedTimer unflushedSince;
    // Declared before the files, which tell it of every write, also as they
    // close.
    const std::shared_ptr<LogWriteHealth> health = std::make_shared<LogWriteHealth>();
    QDate dailyDate;
    LogOutputFile dailyFile{health.get()};
    // By directory name, and the same states by protocol name, which spares
    // each line the directory name's encoding.
    QHash<QString, std::shared_ptr<HotFileState>> hotFiles;
    QHash<NameKey, HotFileState*> hotFilesByProtocol;
    int retentionDays = 1;
    qint64 sizeLimit = 0;
    // The logs' total size: listed at start and at each pruning, and counted
    // up line by line in between, so writing never asks the file system.
    qint64 loggedBytes = 0;
    // Where the next pruning starts for the limit: the limit, or above it
    // while files that should have gone could not be deleted, so that not
    // every line lists them.
    qint64 sizeAbove = std::numeric_limits<qint64>::max();
    // The most the logs may take before the free space falls under its
    // floor, as last asked.
    qint64 floorAbove = std::numeric_limits<qint64>::max();
    // Where the next pruning starts: the lower of the two.
    qint64 pruneAbove = std::numeric_limits<qint64>::max();
    // Lines dropped for want of room since the last one written.
    qint64 droppedLines = 0;
    // Since the file system was last asked for its free space.
    QElapsedTimer spaceAsked;
    bool initialized = false;
    bool shutDown = false;
};
