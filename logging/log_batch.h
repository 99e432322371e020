#pragma once

#include "log_event.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <vector>

// Log lines formatted for the files and waiting to be written: their UTF-8
// bytes back to back, each line with its line feed, and for each line what
// picks its daily and hourly file. An event is formatted once, as it is
// handed in, and reaches the writer thread as bytes, so a line costs no
// allocation of its own once the buffers have grown.
class LogBatch {
public:
    struct Line {
        qsizetype end = 0;  // where its bytes end in the batch
        QDate day;
        int hour = 0;
        QString protocol;
    };

    // Formats the event and appends its line; an event without a valid time
    // is left out.
    void Append(const LogEvent& event);
    // Appends the lines of the tag value events that share everything with
    // shared but their tag and value: those of values at the given indices, in
    // that order. The head is formatted once for all of them.
    void AppendTagValues(LogEvent shared, const QList<LogTagValue>& values, const QList<qsizetype>& indices);
    // Appends the lines of another batch.
    void Append(const LogBatch& other);
    // Empties the batch; the buffers are kept for the next lines unless a
    // burst made them larger than a batch usually needs.
    void Clear();
    void swap(LogBatch& other) noexcept;

    qsizetype LineCount() const { return qsizetype(lines.size()); }
    qsizetype ByteCount() const { return bytes.size(); }
    const Line& LineAt(qsizetype index) const { return lines[size_t(index)]; }
    // The line's bytes, with its line feed.
    QByteArrayView BytesOf(qsizetype index) const;

private:
    QByteArray bytes;
    std::vector<Line> lines;
    // Encodes text, a whole line with its line feed, and notes where it ends
    // and which files it goes to.
    void AppendEncoded(const QDate& day, int hour, const QString& protocol);

    QString text;  // the line being formatted, before it is encoded
    QString head;  // the shared head of tag value lines
};
