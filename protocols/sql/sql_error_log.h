#pragma once

#include "sql_timestamp_indexes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

// The error lines of one SQL protocol, from the protocol's thread and its
// history writers alike. An error that repeats (the same message, code and
// reason, whatever tables it names: a server that is down or refuses
// statements fails every batch of every writer and every table alike; see
// SqlErrorKind) is logged at once the first time; its repeats are then held
// back for a window that doubles with each line written (a quarter of a
// second up to ten seconds) and written as one line that counts them, the
// tables they named and the values they left unstored. A stopped server
// costs a few lines a minute rather than thousands a second, and the values
// not stored can still be counted from the log. Thread-safe.
class SqlErrorLog {
public:
    using Clock = std::function<qint64()>;  // monotonic milliseconds

    static constexpr qint64 kFirstWindowMs = 250;
    static constexpr qint64 kLongestWindowMs = 10000;
    // Kinds of error held at once; past them every summary is written and
    // the table starts afresh, so that it never grows without bound.
    static constexpr qsizetype kMostKinds = 1024;
    // Table names remembered per kind to count the tables of its repeats;
    // past them the count is the most a single line concerned.
    static constexpr qsizetype kMostTablesCounted = 1 << 16;

    explicit SqlErrorLog(SqlErrorReporter sink, Clock clock = {});

    // concerned, when given, are all the tables the line concerns, of
    // which its text names a few: the summaries count them all.
    void Report(const QString& message, const QString& details, const QString& code,
                const QStringList& concerned = {});
    // Writes the repeats held of the kinds whose window ended; with all, of
    // every kind (before the protocol stops, so that nothing held is lost).
    void Flush(bool all);
    // Reports through this log; the log lives as long as the reporter.
    static SqlErrorReporter Reporter(const std::shared_ptr<SqlErrorLog>& log);

private:
    struct Held {
        QString message;
        QString code;     // without tables
        QString details;  // without tables and counts, numbers that differ as "<n>"
        qint64 shownAt = 0;
        qint64 windowMs = kFirstWindowMs;
        qint64 repeats = 0;
        qint64 values = 0;
        bool counted = false;
        // The tables the repeats named, and the most one of them concerned.
        QSet<QString> tables;
        qsizetype widest = 0;
    };
    // Under the lock: the summaries due (all of them with all), and the
    // kinds quiet long enough forgotten. The lines are written after the
    // lock is released.
    void Summaries(qint64 now, bool all, QList<Held>& lines);
    // Takes the held repeats of the kind as a summary line and widens its
    // window.
    static void Summarise(Held& held, qint64 now, QList<Held>& lines);
    void Write(const QList<Held>& lines, qint64 now) const;

    const SqlErrorReporter sink;
    const Clock clock;
    std::mutex lock;
    QHash<QString, Held> held;
};
