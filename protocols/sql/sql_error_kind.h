#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What makes two error lines of an SQL protocol the same fault: the message
// (what was being done), the code and the server's reason, without the
// tables, indexes, value and count of values that a line names. A server
// that refuses every statement fails every table alike; named per table,
// its lines would be as many kinds as there are tags.
struct SqlErrorKind {
    // Splits a line whose code or details may start with "table=<name>",
    // "tables=N (a, b, ..., K more)", then "index=<name>" or "value=<text>",
    // and hold "values=N" among their fields.
    static SqlErrorKind Of(const QString& message, const QString& details, const QString& code);

    // Equal for lines of one kind.
    QString key;
    // The code and details without what the line names; a table or index
    // quoted in the reason is written "<table>" or "<index>".
    QString code;
    QString details;
    // The tables the line names, and how many it concerns (more than named
    // when the line counts the rest).
    QStringList tables;
    qsizetype tableCount = 0;
    // The values it left unstored, when it counts them.
    std::optional<qint64> values;
};
