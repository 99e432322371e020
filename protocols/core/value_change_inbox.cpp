#include "value_change_inbox.h"

#include <QMutexLocker>

ValueChangeInbox::ValueChangeInbox()
    : changes(kBound, [](const ValueChange& change) { return change.tag; })
{
}

bool ValueChangeInbox::Push(ValueChange change)
{
    QMutexLocker lock(&mutex);
    const bool wasEmpty = changes.IsEmpty();
    changes.Push(std::move(change));
    unsettled.fetch_add(1, std::memory_order_acq_rel);
    pushed.fetch_add(1, std::memory_order_acq_rel);
    return wasEmpty;
}

bool ValueChangeInbox::PushAll(QList<ValueChange> batch)
{
    QMutexLocker lock(&mutex);
    const bool wasEmpty = changes.IsEmpty();
    unsettled.fetch_add(batch.size(), std::memory_order_acq_rel);
    pushed.fetch_add(batch.size(), std::memory_order_acq_rel);
    changes.PushAll(std::move(batch));
    return wasEmpty;
}

QList<ValueChange> ValueChangeInbox::TakeAll(qint64* coalesced)
{
    QMutexLocker lock(&mutex);
    *coalesced = changes.TakeCoalescedCount();
    return changes.TakeAll();
}

void ValueChangeInbox::Settle(qint64 count)
{
    // Sequentially consistent, as WakeWhenSettled: one of the two sees the other.
    if (unsettled.fetch_sub(count) - count > wakeAtMost.load() || !wakeWanted.load() || !wakeWanted.exchange(false))
        return;
    QMutexLocker lock(&wakeMutex);
    if (settledWake)
        settledWake();
}

void ValueChangeInbox::SetSettledWake(std::function<void()> wake)
{
    QMutexLocker lock(&wakeMutex);
    settledWake = std::move(wake);
}

bool ValueChangeInbox::WakeWhenSettled(qint64 left)
{
    wakeAtMost.store(left);
    wakeWanted.store(true);
    // Settled meanwhile, before the wish was seen: nothing to wait for.
    if (unsettled.load() > left)
        return true;
    wakeWanted.store(false);
    return false;
}
