#include "sql_error_log.h"

#include "sql_error_kind.h"

#include <QElapsedTimer>
#include <QList>

#include <algorithm>

namespace {

qint64 MonotonicMs()
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return origin.elapsed();
}

}  // namespace

SqlErrorLog::SqlErrorLog(SqlErrorReporter sink, Clock clock)
    : sink(std::move(sink)), clock(clock ? std::move(clock) : Clock(MonotonicMs))
{
}

void SqlErrorLog::Report(const QString& message, const QString& details, const QString& code,
                         const QStringList& concerned)
{
    const qint64 now = clock();
    const SqlErrorKind kind = SqlErrorKind::Of(message, details, code, concerned);
    QList<Held> lines;
    bool show = false;
    {
        std::lock_guard guard(lock);
        Summaries(now, false, lines);
        auto it = held.find(kind.key);
        if (it == held.end()) {
            if (held.size() >= kMostKinds)
                Summaries(now, true, lines);
            Held entry;
            entry.message = message;
            entry.code = kind.code;
            entry.details = kind.details;
            entry.shownAt = now;
            held.insert(kind.key, entry);
            show = true;
        } else if (it->repeats == 0 && now - it->shownAt >= it->windowMs) {
            // Nothing held and the window over: shown as it is.
            it->shownAt = now;
            it->windowMs = std::min(it->windowMs * 2, kLongestWindowMs);
            show = true;
        } else {
            ++it->repeats;
            it->details = SqlErrorKind::CommonNumbers(it->details, kind.details);
            if (kind.values) {
                it->values += *kind.values;
                it->counted = true;
            }
            for (const QString& table : kind.tables) {
                if (it->tables.size() >= kMostTablesCounted)
                    break;
                it->tables.insert(table);
            }
            it->widest = std::max(it->widest, kind.tableCount);
            if (now - it->shownAt >= it->windowMs)
                Summarise(*it, now, lines);
        }
    }
    Write(lines, now);
    if (show)
        sink(message, details, code);
}

void SqlErrorLog::Flush(bool all)
{
    const qint64 now = clock();
    QList<Held> lines;
    {
        std::lock_guard guard(lock);
        Summaries(now, all, lines);
    }
    Write(lines, now);
}

SqlErrorReporter SqlErrorLog::Reporter(const std::shared_ptr<SqlErrorLog>& log)
{
    return [log](const QString& message, const QString& details, const QString& code) {
        log->Report(message, details, code);
    };
}

void SqlErrorLog::Summaries(qint64 now, bool all, QList<Held>& lines)
{
    for (auto it = held.begin(); it != held.end();) {
        if (all) {
            if (it->repeats > 0)
                lines.append(*it);
            it = held.erase(it);
            continue;
        }
        if (it->repeats > 0 && now - it->shownAt >= it->windowMs)
            Summarise(*it, now, lines);
        // A kind quiet through two of its longest windows starts afresh.
        if (it->repeats == 0 && now - it->shownAt >= 2 * kLongestWindowMs)
            it = held.erase(it);
        else
            ++it;
    }
}

void SqlErrorLog::Summarise(Held& held, qint64 now, QList<Held>& lines)
{
    lines.append(held);
    held.shownAt = now;
    held.windowMs = std::min(held.windowMs * 2, kLongestWindowMs);
    held.repeats = 0;
    held.values = 0;
    held.counted = false;
    held.tables.clear();
    held.widest = 0;
}

void SqlErrorLog::Write(const QList<Held>& lines, qint64 now) const
{
    for (const Held& line : lines) {
        QString details =
            QStringLiteral("repeated=%1 seconds=%2").arg(line.repeats).arg((now - line.shownAt + 999) / 1000);
        const qsizetype tables = std::max(line.tables.size(), line.widest);
        if (tables > 0)
            details += QStringLiteral(" tables=%1").arg(tables);
        if (line.counted)
            details += QStringLiteral(" values=%1").arg(line.values);
        if (!line.details.isEmpty())
            details += QLatin1Char(' ') + line.details;
        sink(line.message, details, line.code);
    }
}
