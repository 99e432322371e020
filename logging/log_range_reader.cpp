#include "log_range_reader.h"

namespace {
constexpr int kReadThreads = 2;
}  // namespace

LogRangeReader::LogRangeReader(QObject* parent) : QObject(parent)
{
    pool.setMaxThreadCount(kReadThreads);
}

LogRangeReader::~LogRangeReader()
{
    cancelled = true;
    pool.clear();
    pool.waitForDone();
}

bool LogRangeReader::Start(quint32 owner, const QDateTime& start, const QDateTime& end, Done done)
{
    int& ownerReads = readsPerOwner[owner];
    if (ownerReads >= kMostReadsPerOwner || reads >= kMostReads) {
        if (ownerReads == 0)
            readsPerOwner.remove(owner);
        return false;
    }
    ++ownerReads;
    ++reads;
    pool.start([this, owner, start, end, done = std::move(done)] {
        const LogQueryService::Range range = LogQueryService().ReadRange(start, end, &cancelled);
        // Queued to this object: when it is gone, the answer goes with it.
        QMetaObject::invokeMethod(this, [this, owner, range, done] {
            Finish(owner);
            done(range);
        }, Qt::QueuedConnection);
    });
    return true;
}

void LogRangeReader::Finish(quint32 owner)
{
    --reads;
    if (--readsPerOwner[owner] == 0)
        readsPerOwner.remove(owner);
}
