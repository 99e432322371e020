#include "sql_error_log.h"

#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>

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

const QRegularExpression& ValuesCount()
{
    static const QRegularExpression pattern(QStringLiteral("(^| )values=(\\d+)"));
    return pattern;
}

// Without the leading "tables=N (a, b, ...) " of a line about many tables.
QString WithoutTableList(const QString& details)
{
    static const QString kTables = QStringLiteral("tables=");
    if (!details.startsWith(kTables))
        return details;
    for (const QLatin1String next : {QLatin1String(") values="), QLatin1String(") error=")}) {
        const qsizetype end = details.indexOf(next);
        if (end >= 0)
            return details.mid(end + 2);
    }
    return details;
}

// The details that two errors of a kind share.
QString SharedDetails(const QString& details)
{
    QString shared = WithoutTableList(details);
    return shared.remove(ValuesCount()).trimmed();
}

}  // namespace

SqlErrorLog::SqlErrorLog(SqlErrorReporter sink, Clock clock)
    : sink(std::move(sink)), clock(clock ? std::move(clock) : Clock(MonotonicMs))
{
}

QString SqlErrorLog::Kind(const QString& message, const QString& details, const QString& code)
{
    return message + QLatin1Char('\x1f') + code + QLatin1Char('\x1f') + SharedDetails(details);
}

void SqlErrorLog::Report(const QString& message, const QString& details, const QString& code)
{
    const qint64 now = clock();
    const QString kind = Kind(message, details, code);
    const QRegularExpressionMatch count = ValuesCount().match(details);
    QList<Held> lines;
    bool show = false;
    {
        std::lock_guard guard(lock);
        Summaries(now, false, lines);
        auto it = held.find(kind);
        if (it == held.end()) {
            if (held.size() >= kMostKinds)
                Summaries(now, true, lines);
            Held entry;
            entry.message = message;
            entry.code = code;
            entry.details = SharedDetails(details);
            entry.shownAt = now;
            held.insert(kind, entry);
            show = true;
        } else if (it->repeats == 0 && now - it->shownAt >= it->windowMs) {
            // Nothing held and the window over: shown as it is.
            it->shownAt = now;
            it->windowMs = std::min(it->windowMs * 2, kLongestWindowMs);
            show = true;
        } else {
            ++it->repeats;
            if (count.hasMatch()) {
                it->values += count.captured(2).toLongLong();
                it->counted = true;
            }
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
}

void SqlErrorLog::Write(const QList<Held>& lines, qint64 now) const
{
    for (const Held& line : lines) {
        QString details =
            QStringLiteral("repeated=%1 seconds=%2").arg(line.repeats).arg((now - line.shownAt + 999) / 1000);
        if (line.counted)
            details += QStringLiteral(" values=%1").arg(line.values);
        if (!line.details.isEmpty())
            details += QLatin1Char(' ') + line.details;
        sink(line.message, details, line.code);
    }
}
