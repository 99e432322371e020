#pragma once

#include "sql_timestamp_indexes.h"

#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs the dashboard history queries of one protocol on a thread and a
// connection of their own, one after another: a query over a long range, or
// a server that hangs, holds up only the dashboards, never the protocol's
// thread and the protocols that share it.
class SqlHistoryReader {
public:
    // A query; connection is the reader's connection name, empty when the
    // reader stopped before the query ran. The index set belongs to that
    // connection.
    using Job = std::function<void(const QString& connection, SqlTimestampIndexes& indexes)>;

    // Starts the thread, which opens its own connection named name with the
    // settings of the connection registered as source.
    static std::shared_ptr<SqlHistoryReader> Start(const QString& source, const QString& name);
    ~SqlHistoryReader();
    SqlHistoryReader(const SqlHistoryReader&) = delete;
    SqlHistoryReader& operator=(const SqlHistoryReader&) = delete;

    void Submit(Job job);
    // Ends the thread without waiting for it: the query running finishes,
    // the ones queued are answered without a connection. The process's stop
    // waits for a query in flight until deadline (see
    // Protocols::LingeringWork); one the server has not answered by then is
    // left to end on its own.
    void Stop(std::chrono::steady_clock::time_point deadline);

private:
    explicit SqlHistoryReader(const QString& name);
    void Run(const QString& source);

    const QString connectionName;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    QList<Job> jobs;
    bool stopping = false;
    // Counts the reader among the work the process's stop waits for, from
    // the stop until the thread ends.
    std::shared_ptr<void> lingering;
};
