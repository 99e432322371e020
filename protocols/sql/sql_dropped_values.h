#pragma once

#include <QSet>
#include <QString>

// History values dropped since they were last reported: how many, of which
// tags, and between which times, so that the log and the protocol's status
// say what is missing from the history rather than only that something is.
class SqlDroppedValues {
public:
    void Add(const QString& tag, qint64 at_ms) { Add(tag, at_ms, at_ms, 1); }
    // count values of tag, taken between from_ms and to_ms.
    void Add(const QString& tag, qint64 from_ms, qint64 to_ms, qint64 count);
    bool IsEmpty() const { return values == 0; }
    // "values=N tags=M (a, b, ...) from=<UTC time> to=<UTC time>"; at most
    // a few tags are named, the rest counted.
    QString Details() const;
    // "tags=M (a, b, ...) from=<UTC time> to=<UTC time>".
    QString TagsAndTimes() const;
    qint64 Values() const { return values; }
    void Clear();

private:
    qint64 values = 0;
    QSet<QString> tags;
    qint64 fromMs = 0;
    qint64 toMs = 0;
};
