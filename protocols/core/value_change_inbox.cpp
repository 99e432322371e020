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
    return wasEmpty;
}

bool ValueChangeInbox::PushAll(QList<ValueChange> batch)
{
    QMutexLocker lock(&mutex);
    const bool wasEmpty = changes.IsEmpty();
    changes.PushAll(std::move(batch));
    return wasEmpty;
}

QList<ValueChange> ValueChangeInbox::TakeAll(qint64* coalesced)
{
    QMutexLocker lock(&mutex);
    *coalesced = changes.TakeCoalescedCount();
    return changes.TakeAll();
}
