#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

// Reads the daily log files back: a time range, or the most recent lines.
// A process attached to a remote service installs a remote source, and then
// every query in the process is answered by it instead of local files.
class LogQueryService : public QObject {
    Q_OBJECT

public:
    using RemoteSource = std::function<QString(const QDateTime&, const QDateTime&)>;

    explicit LogQueryService(QObject* parent = nullptr);

    static void SetRemoteSource(RemoteSource source);
    static bool HasRemoteSource();

    // The lines stamped within [start, end], both ends included, oldest first.
    Q_INVOKABLE QString loadLogsInRange(const QDateTime& start, const QDateTime& end);
    // The last max_lines lines of the last 31 days, oldest first.
    Q_INVOKABLE QString loadRecentLogs(int max_lines);

    QString DailyDir() const;
    // Reads the "[yyyy-MM-dd HH:mm:ss.zzz]" stamp at the start of a line.
    bool TryParseTimestamp(const QString& line, QDateTime& time) const;
};
