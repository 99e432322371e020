#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What makes two error lines of an SQL protocol the same fault: the message
// (what was being done), the code (the server's SQLSTATE or error number)
// and the server's reason, without the tables, indexes, count of values
// and other numbers that a line names. A server that refuses every
// statement fails every table alike; named per table, its lines would be
// as many kinds as there are tags. Servers name a relation quoted or bare,
// anywhere in their reason ("permission denied for table t1", "The table
// 't1' is full", "... for table `db`.`t1`"), and files by number
// (could not extend file "base/16384/24576"): all of it is left out.
struct SqlErrorKind {
    // Splits a line whose code or details may start with "table=<name>",
    // "tables=N (a, b, ..., K more)", then "index=<name>", and hold
    // "values=N" among their fields. concerned, when given, are
    // all the tables the line concerns, of which its text names a few.
    static SqlErrorKind Of(const QString& message, const QString& details, const QString& code,
                           const QStringList& concerned = {});
    // The text of two lines of one kind: their numbers where they agree,
    // "<n>" where they differ.
    static QString CommonNumbers(const QString& text, const QString& other);

    // Equal for lines of one kind.
    QString key;
    // The code and details without what the line names; a table or index
    // in the reason, quoted or bare, is written "<table>" or "<index>".
    QString code;
    QString details;
    // The tables the line concerns, and how many (more than known when the
    // line only counts the rest).
    QStringList tables;
    qsizetype tableCount = 0;
    // The values it left unstored, when it counts them.
    std::optional<qint64> values;
};
