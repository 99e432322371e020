#pragma once

#include <QString>

#include <optional>

// A value taken by the SQL Database protocol for its history and stored by
// a history writer.
struct SqlHistoryValue {
    QString tag;
    QString table;
    QString sender;
    // When the protocol took it, in milliseconds since the epoch (UTC): a
    // number rather than its text, since values may wait by the hundred
    // thousand while their tables are made.
    qint64 timestampMs = 0;
    QString value;
    QString type;
    std::optional<double> number;
};
