#pragma once

#include "sql_history_value.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// History values waiting to be stored, packed as bytes in a buffer per tag
// rather than kept as objects: while a plant's thousands of tables are made,
// or while the server is slow, values wait by the million, and a packed
// value costs a few dozen bytes where its object with its texts costs a few
// hundred. A tag's values come back in the order they were added.
class SqlPendingValues {
public:
    void Add(const SqlHistoryValue& value);
    // Adds other's values after those of the same tags here.
    void Merge(SqlPendingValues&& other);
    // Takes the values of whole tags whose table ready accepts, until at
    // least max_values are taken (and at least one tag when any is ready).
    SqlPendingValues Take(const std::function<bool(const QString& table)>& ready, qsizetype max_values);
    // The values as objects, each tag's in the order added.
    QList<SqlHistoryValue> Unpack() const;
    void Clear();

    bool IsEmpty() const { return values == 0; }
    qsizetype Values() const { return values; }
    // Memory the values hold, buffers included.
    qsizetype Bytes() const { return bytes; }
    // About what a value costs here, for a bound counted before it is added.
    static qsizetype PackedSize(const SqlHistoryValue& value);

private:
    struct Buffer {
        QString tag;
        QString table;
        // The sender of the last value packed: a tag's values mostly come
        // along one link, so the sender is packed only when it changes.
        QString sender;
        QByteArray packed;
        qsizetype values = 0;
    };

    static void Decode(const Buffer& buffer, QList<SqlHistoryValue>& into);
    void Insert(Buffer&& buffer);

    QHash<QString, Buffer> buffers;
    qsizetype values = 0;
    qsizetype bytes = 0;
};
