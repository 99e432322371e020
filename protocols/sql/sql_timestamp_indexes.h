#pragma once

#include <QSet>
#include <QString>

#include <functional>

// Logs an error of the protocol: message, details, code.
using SqlErrorReporter = std::function<void(const QString& message, const QString& details, const QString& code)>;

// The timestamp index of each tag table, attempted once per table on one
// connection: the history queries read ranges of time through it.
class SqlTimestampIndexes {
public:
    // Makes the table's index unless attempted on this connection already;
    // false when its statement failed (an index that exists included). A
    // failure other than an existing index is reported.
    bool Ensure(const QString& connection_name, const QString& table, const SqlErrorReporter& report);
    // The index was attempted on another connection to the same database.
    void Attempted(const QString& table) { attempted.insert(table); }
    // The connection closed: every table gets one more attempt.
    void Clear() { attempted.clear(); }

    // The name of the table's index.
    static QString IndexName(const QString& table);

private:
    QSet<QString> attempted;
};
