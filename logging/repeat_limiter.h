#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

// Lets one line through per key and then holds identical ones back for a
// window that doubles with each repetition (100 ms up to 30 s, the steps of
// the reconnect back-off), so a peer that fails the same way a thousand times
// a second costs a handful of lines, while a new kind of line always shows.
// The table of keys is bounded; thread-safe.
class RepeatLimiter {
public:
    using Clock = std::function<qint64()>;  // monotonic milliseconds

    static constexpr qint64 kFirstWindowMs = 100;
    static constexpr qint64 kLongestWindowMs = 30000;
    static constexpr int kMostKeys = 4096;

    explicit RepeatLimiter(Clock clock = {});

    struct Verdict {
        bool show = false;
        // Identical lines held back since the last one shown.
        int suppressed = 0;
    };
    Verdict Check(const QString& key);

private:
    struct Entry {
        qint64 shownAt = 0;
        qint64 windowMs = 0;
        int suppressed = 0;
    };
    void MakeRoom(qint64 now);

    Clock clock_;
    QMutex mutex_;
    QHash<QString, Entry> entries_;
};
