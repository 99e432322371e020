#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// An ordered queue of tag values with a bound. Below the bound it keeps every
// entry in order. At the bound a new entry whose key (its tag) is already
// queued replaces the older entry in place, since a tag value is a state and
// only its newest value matters to a reader that has fallen behind; the
// replacements are counted. An entry with a new key is still appended, so the
// queue holds at most bound entries plus one per distinct key.
template <typename Entry>
class CoalescingQueue {
public:
    using KeyOf = std::function<QString(const Entry&)>;
    using Replaced = std::function<void(const Entry&)>;

    // replaced, when given, sees each entry just before a newer one takes
    // its place.
    CoalescingQueue(qsizetype bound, KeyOf key, Replaced replaced = {})
        : bound(bound), keyOf(std::move(key)), replaced(std::move(replaced))
    {
    }

    void Push(Entry entry)
    {
        if (entries.size() >= bound) {
            if (indexByKey.isEmpty())
                IndexAll();
            const QString key = keyOf(entry);
            const auto older = indexByKey.constFind(key);
            if (older != indexByKey.constEnd()) {
                if (replaced)
                    replaced(entries[*older]);
                entries[*older] = std::move(entry);
                ++coalesced;
                return;
            }
            indexByKey.insert(key, entries.size());
        }
        entries.append(std::move(entry));
    }

    // The entries in order, as if pushed one by one; a batch that fits below
    // the bound is taken over whole.
    void PushAll(QList<Entry> batch)
    {
        if (entries.size() + batch.size() <= bound) {
            if (entries.isEmpty())
                entries = std::move(batch);
            else
                entries.append(std::move(batch));
            return;
        }
        for (Entry& entry : batch)
            Push(std::move(entry));
    }

    bool IsEmpty() const { return entries.isEmpty(); }
    qsizetype Size() const { return entries.size(); }

    // Every queued entry in order; the queue is empty afterwards.
    QList<Entry> TakeAll()
    {
        indexByKey.clear();
        return std::exchange(entries, {});
    }

    // Entries replaced since the last call.
    qint64 TakeCoalescedCount() { return std::exchange(coalesced, 0); }

private:
    void IndexAll()
    {
        for (qsizetype i = 0; i < entries.size(); ++i)
            indexByKey.insert(keyOf(entries[i]), i);
    }

    qsizetype bound;
    KeyOf keyOf;
    Replaced replaced;
    QList<Entry> entries;
    // Filled only once the bound is reached: below it nothing is looked up.
    QHash<QString, qsizetype> indexByKey;
    qint64 coalesced = 0;
};
