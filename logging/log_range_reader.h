#pragma once

#include "log_query_service.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>

// Reads ranges of the log off the thread that asks: each read runs on a
// thread of the reader's own pool, and its answer comes back as a call of
// done on the reader's thread. Reads are shared out per owner (a peer's
// user id, say), so that one asker cannot queue reads without end.
class LogRangeReader : public QObject {
public:
    using Done = std::function<void(const LogQueryService::Range&)>;

    static constexpr int kMostReadsPerOwner = 2;
    static constexpr int kMostReads = 8;

    explicit LogRangeReader(QObject* parent = nullptr);
    // Cancels the reads in progress and waits for them; their done is not called.
    ~LogRangeReader() override;

    // False, and nothing read, while the owner or everyone together already
    // has the most reads in progress.
    bool Start(quint32 owner, const QDateTime& start, const QDateTime& end, Done done);

private:
    void Finish(quint32 owner);

    QThreadPool pool;
    std::atomic_bool cancelled{false};
    QHash<quint32, int> readsPerOwner;
    int reads = 0;
};
