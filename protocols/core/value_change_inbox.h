#pragma once

#include "coalescing_queue.h"
#include "protocol_data.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// One changed tag value on its way from a protocol's thread to the link
// forwarding. It carries the tag's links as they were when the value changed
// (an implicitly shared map, so no copy is made), so the forwarding needs no
// snapshot of the whole protocol per value.
struct ValueChange {
    QString protocol;
    ProtocolType type = ProtocolType::Unknown;
    QString tag;
    QString value;
    std::optional<QString> ignoreLink;
    QMap<QString, ProtocolTagLink> links;
    // The sender the links hand on, "%1::%2" of protocol and tag, made once
    // per tag by the protocol; empty: the reader makes it.
    QString sender;
};

// The value changes a protocol has reported and the manager has not yet
// taken. The protocol's thread pushes, the manager's thread takes everything
// at once, so one queued wake-up carries every change of an event-loop turn.
// Bounded: a reader that falls behind gets the newest value of each tag.
class ValueChangeInbox {
public:
    static constexpr qsizetype kBound = 20000;

    ValueChangeInbox();

    // Only an attached inbox keeps changes; a protocol without a reader
    // (a driver on its own in a test) queues nothing.
    void Attach() { attached.store(true, std::memory_order_release); }
    bool IsAttached() const { return attached.load(std::memory_order_acquire); }

    // True when the reader needs waking: the inbox was empty.
    bool Push(ValueChange change);
    // A batch of changes in order, under one lock; true as for Push.
    bool PushAll(QList<ValueChange> batch);
    // Everything queued, in order, and how many changes were replaced by a
    // newer value of their tag since the last take.
    QList<ValueChange> TakeAll(qint64* coalesced);

    // Changes pushed whose values the reader has not yet passed on to every
    // destination: counted up by each push, and down by the reader as it
    // drops changes, hands their publishes over or sees them replaced. A
    // source that reads its values (a Modbus poll) waits while its last ones
    // are still on their way, instead of reading values that a newer one
    // would replace before they leave.
    qint64 Unsettled() const { return unsettled.load(std::memory_order_acquire); }
    void Settle(qint64 count);
    // Changes pushed since the inbox was made; a source tells from it how
    // many changes one of its hand-overs held.
    qint64 Pushed() const { return pushed.load(std::memory_order_acquire); }

    // The source's way to be woken on its own thread (a queued call); given
    // once it exists and taken back (empty) before it goes. Runs on the
    // thread that settles, under a lock the taking back waits for.
    void SetSettledWake(std::function<void()> wake);
    // Asks for one call of the wake once at most left changes are
    // unsettled: true while more are; false, and no call, when no more are.
    // A source that lets its last hand-over be on its way while it reads
    // the next asks with that hand-over's changes left.
    bool WakeWhenSettled(qint64 left = 0);

private:
    std::atomic<bool> attached{false};
    std::atomic<qint64> unsettled{0};
    std::atomic<qint64> pushed{0};
    std::atomic<bool> wakeWanted{false};
    std::atomic<qint64> wakeAtMost{0};
    QMutex wakeMutex;
    std::function<void()> settledWake;
    QMutex mutex;
    CoalescingQueue<ValueChange> changes;
};
