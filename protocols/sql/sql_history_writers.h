#pragma once

#include "sql_history_writer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// The history writers of one connection, each on a thread and a connection
// of its own and each owning a fixed share of the tag tables (and their
// "tag_metadata" rows). A batch costs the server a statement per table, so
// at plant scale one writer spends its whole time in one transaction after
// another; shares commit side by side instead, and since no two writers
// touch the same rows they never wait for each other's locks. A tag's
// values all go to one writer, so they are stored in the order taken.
class SqlHistoryWriters {
public:
    // Starts a writer for every share; their connections are named after
    // name, opened with the settings of source and give up on a server
    // silent for silent_server_ms (see SqlSilentServer).
    // outcome_ready is called on a writer's thread after each batch.
    // Each writer calls predecessors before its first statement (see
    // SqlHistoryWriter::Start).
    SqlHistoryWriters(const QString& source, int silent_server_ms, const QString& name,
                      const QStringList& tables, std::shared_ptr<SqlErrorLog> log,
                      std::function<void()> outcome_ready, std::function<void()> predecessors);
    SqlHistoryWriters(const SqlHistoryWriters&) = delete;
    SqlHistoryWriters& operator=(const SqlHistoryWriters&) = delete;

    void Enqueue(QList<SqlHistoryWriter::Value> values);
    // Values queued or being stored, over all writers.
    qsizetype Backlog() const;
    qsizetype BacklogBytes() const;
    QList<SqlHistoryWriter::Outcome> TakeOutcomes();
    // Tells every writer to store what is queued and end by deadline; from
    // then on outcome_ready is not called.
    void RequestStop(std::chrono::steady_clock::time_point deadline);
    // Stops every writer and waits for them until deadline; returns the
    // values the writers that did not end still held.
    SqlHistoryWriter::Unanswered Stop(std::chrono::steady_clock::time_point deadline);

    // The writer whose share the table is in, of writers: the same for a
    // name in any letter case, since MySQL and MariaDB key "tag_metadata"
    // without regard to case.
    static qsizetype ShareOf(const QString& table, qsizetype writers);

private:
    QList<std::shared_ptr<SqlHistoryWriter>> writers;
};
