#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// Reads the daily log files back: a time range, or the most recent lines.
// A process attached to a remote service installs a remote source, and then
// every query in the process is answered by it instead of local files.
class LogQueryService : public QObject {
    Q_OBJECT

public:
    using RemoteSource = std::function<QString(const QDateTime&, const QDateTime&)>;

    // What a range read gives back: at most kMostLines lines and kMostChars
    // characters, oldest first; truncated when more lines were in the range.
    struct Range {
        QString text;
        bool truncated = false;
    };
    static constexpr qsizetype kMostLines = 10000;
    // Leaves room for JSON escapes within an IPC frame of 4 MiB.
    static constexpr qsizetype kMostChars = 1000000;

    explicit LogQueryService(QObject* parent = nullptr);

    static void SetRemoteSource(RemoteSource source);
    static bool HasRemoteSource();

    // The lines stamped within [start, end], both ends included, oldest first
    // (the text of ReadRange unless a remote source answers).
    Q_INVOKABLE QString loadLogsInRange(const QDateTime& start, const QDateTime& end);
    // The local files' lines within [start, end]. Only the daily files that
    // exist are read, so the width of the range costs nothing; a read that
    // sees cancelled set stops and reports itself truncated.
    Range ReadRange(const QDateTime& start, const QDateTime& end,
                    const std::atomic_bool* cancelled = nullptr) const;
    // The last max_lines lines of the last 31 days, oldest first.
    Q_INVOKABLE QString loadRecentLogs(int max_lines);

    QString DailyDir() const;
    // Reads the "[yyyy-MM-dd HH:mm:ss.zzz]" stamp at the start of a line.
    bool TryParseTimestamp(const QString& line, QDateTime& time) const;
};
