#include "repeat_limiter.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

qint64 MonotonicMs() {
    static QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return origin.elapsed();
}

}  // namespace

RepeatLimiter::RepeatLimiter(Clock clock) : clock_(clock ? std::move(clock) : Clock(MonotonicMs)) {}

RepeatLimiter::Verdict RepeatLimiter::Check(const QString& key) {
    const qint64 now = clock_();
    QMutexLocker lock(&mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (entries_.size() >= kMostKeys)
            MakeRoom(now);
        entries_.insert(key, Entry{now, kFirstWindowMs, 0});
        return {true, 0};
    }
    Entry& entry = *found;
    const qint64 quietFor = now - entry.shownAt;
    if (quietFor < entry.windowMs) {
        ++entry.suppressed;
        return {false, entry.suppressed};
    }
    // A key that stayed quiet through a whole longest window starts afresh.
    entry.windowMs = quietFor >= 2 * kLongestWindowMs ? kFirstWindowMs
                                                      : std::min(entry.windowMs * 2, kLongestWindowMs);
    const Verdict verdict{true, entry.suppressed};
    entry.shownAt = now;
    entry.suppressed = 0;
    return verdict;
}

void RepeatLimiter::MakeRoom(qint64 now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->shownAt >= it->windowMs)
            it = entries_.erase(it);
        else
            ++it;
    }
    // Every key is inside its window: forget them all rather than grow.
    if (entries_.size() >= kMostKeys)
        entries_.clear();
}
