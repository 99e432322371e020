#pragma once

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QStringList>
#include <QString>

#include <functional>
#include <optional>

// Naming and quoting of the per-tag tables, shared by the driver and the
// report runner. Tag names come from users and peers: a name is always
// quoted as one whole identifier and never spliced into SQL unquoted.
namespace SqlDatabaseSchemaUtils {

// The text placed right after "SELECT " and the text placed at the end of a
// statement that limits its rows.
struct RowLimitSql {
    QString prefix;
    QString suffix;
};

// The table of a tag: the trimmed name ("tag_log" when empty), shortened
// with a digest when longer than a database keeps (63 bytes of UTF-8).
QString NormalizeTagTableName(const QString& tag_name);

// identifier quoted as a single identifier for the driver of the connection
// named connection_name: backticks for MySQL and MariaDB, double quotes
// otherwise, the quote character doubled inside.
QString EscapeIdentifier(const QString& connection_name, const QString& identifier,
                         QSqlDriver::IdentifierType kind);

RowLimitSql BuildRowLimit(const QSqlDatabase& database, int limit);

// Whether a table of exactly this name exists in the connection's current
// schema; nothing when the lookup could not run (error then holds the
// driver's text).
std::optional<bool> TableExists(const QSqlDatabase& database, const QString& table, QString* error);

// The names of all tables of the connection's current schema; nothing when
// the listing could not run (error then holds the driver's text).
std::optional<QSet<QString>> ExistingTables(const QSqlDatabase& database, QString* error);

// text as a string literal of the connection's driver, quoted and escaped
// by the driver itself; a null text is the empty text, never NULL.
QString TextLiteral(const QSqlDatabase& database, const QString& text);

// Runs run behind a savepoint of database when in_transaction, so that a
// statement that fails undoes only its own step; returns what run returned.
bool Guarded(const QSqlDatabase& database, bool in_transaction, const std::function<bool()>& run);

bool IsPostgreSql(const QSqlDatabase& database);
bool IsMySqlFamily(const QSqlDatabase& database);
// The server ended the statement to break a deadlock (or, on PostgreSQL, a
// conflict of serializable transactions): running it again may succeed.
bool IsDeadlock(const QSqlError& error);
// The connection went during the statement, and its transaction with it.
// MySQL's and MariaDB's clients open a new connection by themselves at a
// later statement, outside any transaction: whatever the transaction had
// not yet run must not run there.
bool IsConnectionLost(const QSqlError& error);
// The server refused a right (of native_code, a QSqlError's native code)
// that may be granted afterwards: MySQL and MariaDB read a user's rights on
// a database when it connects, so that only a new connection sees a grant.
bool IsRightRefused(const QString& native_code);

// Why a statement failed, for the log: the server's or the driver's text,
// or, where neither gave one, what was being done (doing, such as
// "inserting the values") and that no reason came, never an empty text.
QString FailureReason(const QSqlDatabase& database, const QSqlError& error, const QString& doing);

// The database's name of the double-precision floating-point type.
QString DoubleTypeName(const QSqlDatabase& database);

// The columns of a tag table that hold the timestamp, the value and the
// value type, as the table spells them; empty when none was found.
struct DatasetColumns {
    QString timestamp;
    QString value;
    QString valueType;
};

DatasetColumns ResolveDatasetColumns(const QString& connection_name, const QSqlDatabase& database,
                                     const QString& table);
// Lower-cased column name to the column name, in record order.
QHash<QString, QString> BuildColumnNameMap(const QSqlRecord& record);
// The first candidate present in the map, as the table spells it.
QString ResolveColumnName(const QHash<QString, QString>& columns, const QStringList& candidates);

}  // namespace SqlDatabaseSchemaUtils
