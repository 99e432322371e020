#pragma once

#include <QSet>
#include <QString>

#include <functional>

// Logs an error of the protocol: message, details, code.
using SqlErrorReporter = std::function<void(const QString& message, const QString& details, const QString& code)>;

// The timestamp index of each tag table: the history queries read ranges of
// time through it. An index made, or found there, is never attempted again,
// on this connection or a later one: after a reconnect a writer of
// thousands of tables stores values at once rather than asking the server
// again for every index it has. An attempt that failed otherwise waits for
// the next connection, and the indexes of tables that were there already
// wait for the writer's idle time (TakeDue): neither holds up a value.
class SqlTimestampIndexes {
public:
    // Makes the table's index unless made or attempted already; false when
    // its statement failed (an index that exists included). A failure other
    // than an existing index is reported, and the table attempted again
    // once the connection was made anew.
    bool Ensure(const QString& connection_name, const QString& table, const SqlErrorReporter& report);
    // The index was attempted on another connection to the same database.
    void Attempted(const QString& table);
    // The table was there already: its index is due, attempted when the
    // writer has time for it.
    void Later(const QString& table);
    // The connection was made anew: the attempts that failed are due again,
    // and Ensure makes them again.
    void Reconnected();
    // The table's last attempt failed otherwise than by an index that
    // exists.
    bool Failed(const QString& table) const { return failed.contains(table); }
    bool HasDue() const { return !due.isEmpty(); }
    // A table whose attempt is due, for Ensure; only while HasDue.
    QString TakeDue();
    // The attempts due could not be made now: they wait for the next
    // connection.
    void Postpone();

    // The name of the table's index.
    static QString IndexName(const QString& table);

private:
    QSet<QString> attempted;
    QSet<QString> failed;
    QSet<QString> due;
};
