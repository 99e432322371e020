// Spreading the tag tables over several history writers.
#include "sql_history_writers.h"

#include <algorithm>
#include <utility>

namespace {

// Writers at most: beyond a few, the server's flushes to disk rather than
// its statements bound the rate, and each writer is a connection.
constexpr qsizetype kMaxWriters = 4;

}  // namespace

SqlHistoryWriters::SqlHistoryWriters(const QString& source, int silent_server_ms, const QString& name,
                                     const QStringList& tables, std::shared_ptr<SqlErrorLog> log,
                                     std::function<void()> outcome_ready, std::function<void()> predecessors)
{
    const qsizetype count = std::clamp<qsizetype>(tables.size(), 1, kMaxWriters);
    QList<QStringList> shares(count);
    for (const QString& table : tables)
        shares[ShareOf(table, count)] << table;
    for (qsizetype i = 0; i < count; ++i)
        writers << SqlHistoryWriter::Start({source, silent_server_ms}, QStringLiteral("%1_%2").arg(name).arg(i),
                                           shares[i], count, log, outcome_ready, predecessors);
}

qsizetype SqlHistoryWriters::ShareOf(const QString& table, qsizetype writers)
{
    // FNV-1a: the same share on every run and every platform.
    quint32 hash = 2166136261u;
    for (const QChar c : table.toCaseFolded())
        hash = (hash ^ c.unicode()) * 16777619u;
    return static_cast<qsizetype>(hash % static_cast<quint32>(writers));
}

void SqlHistoryWriters::Enqueue(QList<SqlHistoryWriter::Value> values)
{
    if (writers.size() == 1) {
        writers.first()->Enqueue(std::move(values));
        return;
    }
    QList<QList<SqlHistoryWriter::Value>> shares(writers.size());
    for (SqlHistoryWriter::Value& value : values)
        shares[ShareOf(value.table, writers.size())].append(std::move(value));
    for (qsizetype i = 0; i < writers.size(); ++i) {
        if (!shares[i].isEmpty())
            writers[i]->Enqueue(std::move(shares[i]));
    }
}

qsizetype SqlHistoryWriters::Backlog() const
{
    qsizetype values = 0;
    for (const auto& writer : writers)
        values += writer->Backlog();
    return values;
}

qsizetype SqlHistoryWriters::BacklogBytes() const
{
    qsizetype bytes = 0;
    for (const auto& writer : writers)
        bytes += writer->BacklogBytes();
    return bytes;
}

QList<SqlHistoryWriter::Outcome> SqlHistoryWriters::TakeOutcomes()
{
    QList<SqlHistoryWriter::Outcome> outcomes;
    for (const auto& writer : writers)
        outcomes += writer->TakeOutcomes();
    return outcomes;
}

void SqlHistoryWriters::RequestStop(std::chrono::steady_clock::time_point deadline)
{
    for (const auto& writer : writers)
        writer->RequestStop(deadline);
}

SqlHistoryWriter::Unanswered SqlHistoryWriters::Stop(std::chrono::steady_clock::time_point deadline)
{
    // Every writer is told first, so that all of them store their last
    // values at once within the one deadline.
    RequestStop(deadline);
    SqlHistoryWriter::Unanswered unanswered;
    for (const auto& writer : writers)
        unanswered += writer->Stop(deadline);
    return unanswered;
}
