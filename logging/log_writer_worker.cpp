#include "log_writer_worker.h"

#include "any_thread_timer.h"
#include "log_files.h"
#include "log_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kProcessIntervalMs = 200;
// Pending bytes that are written at once rather than at the next period, so
// that a flood of lines does not have to wait in memory.
constexpr qsizetype kEarlyWriteBytes = qsizetype(1) << 20;
constexpr int kFlushIntervalMs = 2000;
// A period's writing that finds lines waiting in the buffers this long hands
// them on as well, so that lines logged once a second or so wake the writer
// once for both and the flush timer never runs.
constexpr qint64 kFlushAlongMs = kFlushIntervalMs / 2 - kProcessIntervalMs;
constexpr qint64 kHotRetentionSecs = 24 * 3600;
constexpr qint64 kHotCleanupPeriodMs = 3600 * 1000;

const QString kDailyDirName = QStringLiteral("daily");
const QString kProtocolsDirName = QStringLiteral("protocols");
const QStringList kLogFilter{QStringLiteral("*.log")};
// How often the file system's free space is asked while lines are dropped
// for want of it.
constexpr qint64 kSpaceRecheckMs = 1000;

// Armed only when there is work, so an idle writer never wakes.
QTimer* SingleShotCoarseTimer(QObject* owner, int intervalMs)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(intervalMs);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setSingleShot(true);
    return timer;
}

// The logs hold what the protocols carry and are the service's alone: the
// directories are 0700 (and the files 0600, see LogOutputFile), also those
// an older version left more open.
constexpr QFileDevice::Permissions kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates dir and its missing parents; dir itself ends up private, its
// parents are left as they are.
bool MakePrivateDir(const QString& dir)
{
    const QFileInfo info(dir);
    if (!info.isDir()) {
        QDir().mkpath(info.absolutePath());
        if (!QDir().mkdir(dir, kPrivateDir))
            return false;
    }
    if (QFileInfo(dir).permissions() != kPrivateDir)
        QFile::setPermissions(dir, kPrivateDir);
    return true;
}

// Deletes the "*.log" files of dir whose name parses, with parse, to a
// time before cutoff; files with other names are never touched. Returns the
// bytes deleted.
template <typename Parse, typename Time>
qint64 DeleteLogsBefore(const QString& dir, Parse parse, const Time& cutoff)
{
    qint64 deleted = 0;
    QDir directory(dir);
    const QStringList names = directory.entryList(kLogFilter, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const Time time = parse(name);
        if (!time.isValid() || !(time < cutoff))
            continue;
        const qint64 bytes = QFileInfo(directory.filePath(name)).size();
        if (directory.remove(name))
            deleted += bytes;
    }
    return deleted;
}

// A line of the writer's own about the logs.
LogEvent WriterEvent(const QString& status)
{
    LogEvent event;
    event.type = LogEventType::ProtocolStatusChanged;
    event.time = QDateTime::currentDateTime();
    event.protocol = QStringLiteral("Application");
    event.protocolType = QStringLiteral("Log");
    event.status = status;
    return event;
}

}  // namespace

LogWriterWorker::LogWriterWorker() = default;

LogWriterWorker::~LogWriterWorker() = default;

QString LogWriterWorker::LogsRoot() const
{
    return LogPaths::Root();
}

QString LogWriterWorker::DailyDir() const
{
    return QDir(LogsRoot()).filePath(kDailyDirName);
}

QString LogWriterWorker::ProtocolsDir() const
{
    return QDir(LogsRoot()).filePath(kProtocolsDirName);
}

QString LogWriterWorker::DailyFilePath(const QDate& date) const
{
    return QDir(DailyDir()).filePath(LogFiles::DailyName(date));
}

QString LogWriterWorker::HotFilePath(const QString& protocol, const QDateTime& hour) const
{
    const QDir dir(QDir(ProtocolsDir()).filePath(SanitizeProtocolName(protocol)));
    return dir.filePath(LogFiles::HourlyName(hour));
}

QString LogWriterWorker::SanitizeProtocolName(const QString& name) const
{
    return LogFiles::ProtocolDirName(name);
}

void LogWriterWorker::Initialize()
{
    if (initialized || shutDown)
        return;
    PrepareLogDirectories();
    loggedBytes = LogFiles::TotalBytes(LogFiles::List(DailyDir(), ProtocolsDir()));
    if (sizeLimit <= 0)
        SetSizeLimit(0);
    auto* period = new AnyThreadTimer(kProcessIntervalMs, this);
    connect(period, &AnyThreadTimer::timeout, this, &LogWriterWorker::ProcessQueue);
    processTimer.store(period);
    flushTimer = SingleShotCoarseTimer(this, kFlushIntervalMs);
    connect(flushTimer, &QTimer::timeout, this, &LogWriterWorker::Flush);
    initialized = true;
    // Lines handed in before the thread ran.
    ArmProcessTimer();
}

void LogWriterWorker::ArmProcessTimer()
{
    bool waiting = false;
    {
        QMutexLocker lock(&queueMutex);
        waiting = pending.LineCount() > 0;
    }
    AnyThreadTimer* period = processTimer.load();
    if (waiting && period && !period->IsActive())
        period->Start();
}

template <typename Append>
void LogWriterWorker::Enqueue(Append append)
{
    bool writeEarly = false;
    bool arm = false;
    {
        QMutexLocker lock(&queueMutex);
        if (shutDown)
            return;
        append(pending);
        writeEarly = !earlyWriteQueued && pending.ByteCount() >= kEarlyWriteBytes;
        earlyWriteQueued = earlyWriteQueued || writeEarly;
        arm = !processArmed && pending.LineCount() > 0;
        processArmed = processArmed || arm;
    }
    // One wake-up per megabyte, never one per line; and the period's timer
    // started once per batch, by the first line that finds the queue empty,
    // from this thread: the writer wakes when the period ends, not also to
    // start it. Before Initialize there is no timer yet, and Initialize
    // starts it for the lines waiting.
    if (writeEarly) {
        QMetaObject::invokeMethod(this, &LogWriterWorker::ProcessQueue, Qt::QueuedConnection);
    } else if (arm) {
        if (AnyThreadTimer* period = processTimer.load())
            period->Start();
    }
}

void LogWriterWorker::EnqueueEvent(const LogEvent& event)
{
    Enqueue([&event](LogBatch& batch) { batch.Append(event); });
}

void LogWriterWorker::EnqueueLines(const LogBatch& lines)
{
    Enqueue([&lines](LogBatch& batch) { batch.Append(lines); });
}

void LogWriterWorker::SetRetentionDays(int days)
{
    retentionDays = days;
}

void LogWriterWorker::SetSizeLimit(qint64 bytes)
{
    sizeLimit = bytes > 0 ? bytes : LogFiles::DefaultSizeLimit(LogsRoot());
    sizeAbove = sizeLimit;
    AskFreeSpace();
    if (loggedBytes > pruneAbove)
        KeepWithinSizeLimit();
}

void LogWriterWorker::Shutdown()
{
    {
        QMutexLocker lock(&queueMutex);
        if (shutDown)
            return;
        shutDown = true;
    }
    if (initialized) {
        processTimer.load()->Stop();
        flushTimer->stop();
    }
    ProcessQueue();
    Flush();
    CloseAllFiles();
    if (initialized) {
        CleanupDailyLogs(QDate::currentDate());
        CleanupAllHotLogs(QDateTime::currentDateTime());
    }
    initialized = false;
}

bool LogWriterWorker::ClearAllLogs()
{
    ProcessQueue();
    Flush();
    CloseAllFiles();
    dailyDate = QDate();
    hotFilesByProtocol.clear();
    hotFiles.clear();

    QDir root(LogsRoot());
    const bool removed = !root.exists() || root.removeRecursively();
    loggedBytes = LogFiles::TotalBytes(LogFiles::List(DailyDir(), ProtocolsDir()));
    if (!removed)
        return false;
    return MakePrivateDir(root.path()) && MakePrivateDir(DailyDir()) && MakePrivateDir(ProtocolsDir());
}

void LogWriterWorker::ProcessQueue()
{
    {
        QMutexLocker lock(&queueMutex);
        writing.swap(pending);
        earlyWriteQueued = false;
        processArmed = false;
    }
    for (qsizetype i = 0; i < writing.LineCount(); ++i)
        WriteLine(writing, i);
    if (writing.LineCount() > 0 && !unflushedSince.isValid())
        unflushedSince.start();
    // What was written reaches the files within one flush period.
    if (unflushedSince.isValid() && unflushedSince.elapsed() >= kFlushAlongMs)
        Flush();
    else if (writing.LineCount() > 0 && flushTimer && !flushTimer->isActive())
        flushTimer->start();
    writing.Clear();
    CleanupHotLogsWhenDue();
}

void LogWriterWorker::Flush()
{
    unflushedSince.invalidate();
    if (flushTimer)
        flushTimer->stop();
    dailyFile.Flush();
    for (const auto& state : std::as_const(hotFiles))
        state->file.Flush();
}

void LogWriterWorker::PrepareLogDirectories()
{
    for (const QString& dir : {LogsRoot(), DailyDir(), ProtocolsDir()}) {
        if (!MakePrivateDir(dir))
            qWarning("Cannot create the log directory %s", qUtf8Printable(dir));
    }
}

void LogWriterWorker::WriteEvent(const LogEvent& event)
{
    // A batch of its own: the writer's events are rare, and may come while
    // a batch is being written.
    LogBatch batch;
    batch.Append(event);
    if (batch.LineCount() > 0)
        WriteLine(batch, 0);
}

void LogWriterWorker::WriteLine(const LogBatch& batch, qsizetype index)
{
    const LogBatch::Line& line = batch.LineAt(index);
    const QByteArrayView bytes = batch.BytesOf(index);
    // Room is made before the line goes to its two files, so the limit
    // holds at every moment; the free space is asked now and then, since
    // others write to the file system too. While lines are dropped, room
    // is looked for once a second, not once a line.
    const bool asked = !spaceAsked.isValid() || spaceAsked.hasExpired(kSpaceRecheckMs);
    if (asked)
        AskFreeSpace();
    if (loggedBytes + 2 * bytes.size() > pruneAbove && (droppedLines == 0 || asked))
        KeepWithinSizeLimit();
    if (loggedBytes + 2 * bytes.size() > pruneAbove) {
        DropLine();
        return;
    }
    if (droppedLines > 0)
        ReportDroppedLines();
    EnsureDailyFile(line.day);
    if (dailyFile.IsOpen()) {
        dailyFile.Write(bytes);
        loggedBytes += bytes.size();
    }
    HotFileState& hot = EnsureHotFile(line.protocol, line.day, line.hour);
    if (hot.file.IsOpen()) {
        hot.file.Write(bytes);
        loggedBytes += bytes.size();
    }
}

void LogWriterWorker::CleanupHotLogsWhenDue()
{
    // Once a batch rather than once a line, and on a UTC clock: reading
    // local time costs a time-zone lookup.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (auto it = hotFiles.cbegin(); it != hotFiles.cend(); ++it) {
        HotFileState& state = **it;
        if (state.cleanedAtMs >= 0 && nowMs - state.cleanedAtMs <= kHotCleanupPeriodMs)
            continue;
        CleanupHotLogsIn(it.key(), QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC));
        state.cleanedAtMs = nowMs;
    }
}

void LogWriterWorker::EnsureDailyFile(const QDate& date)
{
    if (dailyDate == date && dailyFile.IsOpen())
        return;
    if (dailyFile.IsOpen()) {
        dailyFile.Close();
        CleanupDailyLogs(date);
        CleanupAllHotLogs(QDateTime::currentDateTime());
    }
    dailyDate = date;
    MakeFileDir(DailyDir());
    const QString path = DailyFilePath(date);
    if (!dailyFile.Open(path))
        ReportOpenFailure(dailyFile);
}

LogWriterWorker::HotFileState& LogWriterWorker::EnsureHotFile(const QString& protocol, const QDate& day, int hour)
{
    HotFileState*& known = hotFilesByProtocol[{protocol}];
    if (!known) {
        std::shared_ptr<HotFileState>& state = hotFiles[SanitizeProtocolName(protocol)];
        if (!state)
            state = std::make_shared<HotFileState>(health.get());
        known = state.get();
    }
    HotFileState& state = *known;
    if (state.file.IsOpen() && state.day == day && state.hour == hour)
        return state;
    state.file.Close();
    MakeFileDir(QDir(ProtocolsDir()).filePath(SanitizeProtocolName(protocol)));
    state.day = day;
    state.hour = hour;
    // The file is named by the fields alone; as a UTC time no zone can move
    // an hour that a change of the clocks skipped.
    state.path = HotFilePath(protocol, QDateTime(day, QTime(hour, 0), Qt::UTC));
    if (!state.file.Open(state.path))
        ReportOpenFailure(state.file);
    return state;
}

void LogWriterWorker::MakeFileDir(const QString& dir)
{
    // Named here, the cause (a read-only or full file system) is told
    // rather than the missing directory that the open then finds.
    if (!MakePrivateDir(dir))
        health->Failing(QStringLiteral("Cannot create the log directory %1: %2").arg(dir, qt_error_string(errno)));
}

void LogWriterWorker::ReportOpenFailure(const LogOutputFile& file)
{
    // Every event retries the open; the health says so once per outage.
    health->Failing(QStringLiteral("Cannot open the log file %1: %2").arg(file.Path(), file.ErrorString()));
}

void LogWriterWorker::CloseAllFiles()
{
    dailyFile.Close();
    for (const auto& state : std::as_const(hotFiles))
        state->file.Close();
}

void LogWriterWorker::CleanupDailyLogs(const QDate& date)
{
    if (retentionDays < 1)
        return;
    const QDate cutoff = date.addDays(-(retentionDays - 1));
    loggedBytes -= DeleteLogsBefore(DailyDir(), LogFiles::DayOf, cutoff);
}

void LogWriterWorker::CleanupAllHotLogs(const QDateTime& now)
{
    const QStringList dirs = QDir(ProtocolsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& dir : dirs)
        CleanupHotLogsIn(dir, now);
}

void LogWriterWorker::CleanupHotLogsForProtocol(const QString& protocol, const QDateTime& now)
{
    CleanupHotLogsIn(SanitizeProtocolName(protocol), now);
}

void LogWriterWorker::CleanupHotLogsIn(const QString& dirName, const QDateTime& now)
{
    const QDateTime cutoff = now.addSecs(-kHotRetentionSecs);
    loggedBytes -= DeleteLogsBefore(QDir(ProtocolsDir()).filePath(dirName), LogFiles::HourOf, cutoff);
}

void LogWriterWorker::KeepWithinSizeLimit()
{
    // What is listed must include what the buffers still hold.
    Flush();
    const QList<LogFiles::File> files = LogFiles::List(DailyDir(), ProtocolsDir());
    loggedBytes = LogFiles::TotalBytes(files);
    AskFreeSpace();
    const qint64 bound = std::min(sizeLimit, floorAbove);
    const qint64 target = bound - bound / 10;
    qint64 removedBytes = 0;
    int removedFiles = 0;
    for (const LogFiles::File& file : files) {
        if (loggedBytes <= target)
            break;
        // A file being written goes too when the newer ones leave no room;
        // the next line starts it afresh.
        if (file.path == dailyFile.Path())
            dailyFile.Close();
        for (const auto& state : std::as_const(hotFiles)) {
            if (file.path == state->file.Path())
                state->file.Close();
        }
        if (!QFile::remove(file.path))
            continue;
        loggedBytes -= file.bytes;
        removedBytes += file.bytes;
        ++removedFiles;
    }
    // Files that could not be deleted leave the limit a tenth more before
    // the next try, never the floor.
    sizeAbove = std::max(sizeLimit, loggedBytes + sizeLimit / 10);
    pruneAbove = std::min(sizeAbove, floorAbove);
    if (removedFiles > 0) {
        WriteEvent(WriterEvent(QStringLiteral("Removed the %1 oldest log files (%2 bytes) to keep the logs within "
                                              "%3 bytes")
                                   .arg(removedFiles)
                                   .arg(removedBytes)
                                   .arg(std::max<qint64>(bound, 0))));
    }
}

void LogWriterWorker::AskFreeSpace()
{
    // What the buffers hold is counted already, and must be on the file
    // system when its free space is asked.
    Flush();
    const LogFiles::Space space = LogFiles::SpaceOf(LogsRoot());
    spaceAsked.start();
    // Removing a log file leaves this as it is. Unknown space bounds nothing.
    floorAbove = space.total > 0 ? loggedBytes + space.free - LogFiles::FreeSpaceFloor(space.total)
                                 : std::numeric_limits<qint64>::max();
    pruneAbove = std::min(sizeAbove, floorAbove);
}

void LogWriterWorker::DropLine()
{
    if (droppedLines++ > 0)
        return;
    // What the buffers held went out before the space was asked, so no
    // write can end the outage before a line is written again.
    health->Failing(QStringLiteral("The file system of %1 has too little free space: the logs keep %2 bytes free")
                        .arg(LogsRoot())
                        .arg(LogFiles::FreeSpaceFloor(LogFiles::SpaceOf(LogsRoot()).total)));
}

void LogWriterWorker::ReportDroppedLines()
{
    const qint64 dropped = droppedLines;
    droppedLines = 0;
    WriteEvent(WriterEvent(
        QStringLiteral("Dropped %1 log lines while the file system had too little free space").arg(dropped)));
}
