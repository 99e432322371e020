#include "log_query_service.h"

#include "log_event.h"
#include "log_files.h"
#include "log_paths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <utility>

namespace {

QMutex g_remote_mutex;
LogQueryService::RemoteSource g_remote_source;

constexpr qint64 kInitialTailChunk = 262144;
constexpr int kRecentDays = 31;

QString DailyFilePath(const QDir& dailyDir, const QDate& day)
{
    return dailyDir.filePath(LogFiles::DailyName(day));
}

// The daily files of the days from first to last, oldest first: a listing of
// the folder, so that a range of ten thousand years costs what the files do.
QStringList DailyFilesBetween(const QDir& dailyDir, const QDate& first, const QDate& last)
{
    QMap<QDate, QString> files;
    const QStringList names = dailyDir.entryList({QStringLiteral("*.log")}, QDir::Files);
    for (const QString& name : names) {
        const QDate day = LogFiles::DayOf(name);
        if (day.isValid() && day >= first && day <= last)
            files.insert(day, dailyDir.filePath(name));
    }
    return files.values();
}

LogQueryService::RemoteSource CurrentRemoteSource()
{
    QMutexLocker lock(&g_remote_mutex);
    return g_remote_source;
}

}  // namespace

LogQueryService::LogQueryService(QObject* parent) : QObject(parent) {}

void LogQueryService::SetRemoteSource(RemoteSource source)
{
    QMutexLocker lock(&g_remote_mutex);
    g_remote_source = std::move(source);
}

bool LogQueryService::HasRemoteSource()
{
    QMutexLocker lock(&g_remote_mutex);
    return static_cast<bool>(g_remote_source);
}

QString LogQueryService::DailyDir() const
{
    return QDir(LogPaths::Root()).filePath(QStringLiteral("daily"));
}

bool LogQueryService::TryParseTimestamp(const QString& line, QDateTime& time) const
{
    if (!line.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    if (close < 2)
        return false;
    const QDateTime parsed = QDateTime::fromString(line.mid(1, close - 1), kLogLineTimeFormat);
    if (!parsed.isValid())
        return false;
    time = parsed;
    return true;
}

QString LogQueryService::loadLogsInRange(const QDateTime& start, const QDateTime& end)
{
    if (!start.isValid() || !end.isValid())
        return QString();
    if (const RemoteSource remote = CurrentRemoteSource())
        return remote(start, end);
    return ReadRange(start, end).text;
}

LogQueryService::Range LogQueryService::ReadRange(const QDateTime& start, const QDateTime& end,
                                                  const std::atomic_bool* cancelled) const
{
    Range range;
    if (!start.isValid() || !end.isValid())
        return range;
    const auto [from, to] = start <= end ? std::pair(start, end) : std::pair(end, start);
    // The files are named after local days, whatever zone the range is given in.
    const QStringList files = DailyFilesBetween(QDir(DailyDir()), from.toLocalTime().date(), to.toLocalTime().date());
    qsizetype lines = 0;
    // False once the read has to stop: cancelled, or a limit reached.
    const auto readFile = [&](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return true;
        QTextStream stream(&file);
        QString line;
        QDateTime time;
        while (stream.readLineInto(&line)) {
            const bool stop = cancelled && cancelled->load(std::memory_order_relaxed);
            if (!stop && (!TryParseTimestamp(line, time) || time < from || time > to))
                continue;
            if (stop || lines == kMostLines || range.text.size() + line.size() >= kMostChars) {
                range.truncated = true;
                return false;
            }
            range.text += line + QLatin1Char('\n');
            ++lines;
        }
        return true;
    };
    for (const QString& path : files) {
        if (!readFile(path))
            break;
    }
    range.text = range.text.trimmed();
    return range;
}

QString LogQueryService::loadRecentLogs(int max_lines)
{
    if (max_lines < 1)
        return QString();
    if (const RemoteSource remote = CurrentRemoteSource()) {
        const QDateTime now = QDateTime::currentDateTime();
        const QStringList lines = remote(now.addDays(-1), now).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.mid(std::max<qsizetype>(0, lines.size() - max_lines)).join(QLatin1Char('\n'));
    }

    // Newest first while collecting; each day's file is read from its tail.
    QStringList collected;
    const QDir dailyDir(DailyDir());
    QDate day = QDate::currentDate();
    for (int i = 0; i < kRecentDays && collected.size() < max_lines; ++i, day = day.addDays(-1)) {
        QFile file(DailyFilePath(dailyDir, day));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qsizetype needed = max_lines - collected.size();
        for (qint64 chunk = kInitialTailChunk;; chunk *= 4) {
            const qint64 offset = std::max<qint64>(0, file.size() - chunk);
            if (!file.seek(offset))
                break;
            QList<QByteArray> parts = file.readAll().split('\n');
            const bool wholeFile = offset == 0;
            if (!wholeFile)
                parts.removeFirst();  // most likely the end of a cut line
            const auto stamped = std::count_if(parts.cbegin(), parts.cend(),
                                               [](const QByteArray& part) { return part.startsWith('['); });
            if (!wholeFile && stamped < needed)
                continue;
            QDateTime time;
            for (auto part = parts.crbegin(); part != parts.crend() && collected.size() < max_lines; ++part) {
                const QString line = QString::fromUtf8(*part).trimmed();
                if (TryParseTimestamp(line, time))
                    collected << line;
            }
            break;
        }
    }
    std::reverse(collected.begin(), collected.end());
    return collected.join(QLatin1Char('\n'));
}
