#include "sql_schema_utils.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace SqlDatabaseSchemaUtils {

namespace {

// PostgreSQL keeps 63 bytes of a name and MySQL 64 characters; a name
// within 63 bytes of UTF-8 fits both.
constexpr qsizetype kMaxNameBytes = 63;
constexpr qsizetype kDigestDigits = 8;
constexpr qsizetype kMaxPrefixBytes = kMaxNameBytes - 1 - kDigestDigits;

bool IsMySqlFamily(const QString& driver)
{
    return driver.compare(QLatin1String("QMYSQL"), Qt::CaseInsensitive) == 0
           || driver.compare(QLatin1String("QMARIADB"), Qt::CaseInsensitive) == 0;
}

// The longest start of text whose UTF-8 form has at most max_bytes bytes,
// never splitting a character.
QString Utf8Prefix(const QString& text, qsizetype max_bytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = QStringView(text).mid(end, units).toUtf8().size();
        if (bytes + size > max_bytes)
            break;
        bytes += size;
        end += units;
    }
    return text.left(end);
}

// The statement that lists the tables of the current schema.
QString TableListStatement(const QString& driver)
{
    if (IsMySqlFamily(driver))
        return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()");
    if (driver.compare(QLatin1String("QODBC"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = SCHEMA_NAME()");
    return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()");
}

// The statement that finds a table of one name in the current schema; the
// name is bound, and compared exactly by the caller since some databases
// compare names without regard to case.
QString TableLookupStatement(const QString& driver)
{
    return TableListStatement(driver) + QStringLiteral(" AND table_name = :table_name");
}

}  // namespace

QString NormalizeTagTableName(const QString& tag_name)
{
    const QString trimmed = tag_name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("tag_log");
    const QByteArray utf8 = trimmed.toUtf8();
    if (utf8.size() <= kMaxNameBytes)
        return trimmed;
    const QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex().left(kDigestDigits);
    return QStringLiteral("%1_%2").arg(Utf8Prefix(trimmed, kMaxPrefixBytes), QString::fromLatin1(digest));
}

QString EscapeIdentifier(const QString& connection_name, const QString& identifier, QSqlDriver::IdentifierType)
{
    QString driver;
    if (QSqlDatabase::contains(connection_name))
        driver = QSqlDatabase::database(connection_name, false).driverName();
    const QChar quote = IsMySqlFamily(driver) ? QLatin1Char('`') : QLatin1Char('"');
    QString escaped = identifier;
    escaped.replace(quote, QString(2, quote));
    return quote + escaped + quote;
}

RowLimitSql BuildRowLimit(const QSqlDatabase& database, int limit)
{
    if (database.driverName().compare(QLatin1String("QODBC"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("TOP (%1) ").arg(limit), QString()};
    return {QString(), QStringLiteral(" LIMIT %1").arg(limit)};
}

std::optional<bool> TableExists(const QSqlDatabase& database, const QString& table, QString* error)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    const QString doing = QStringLiteral("looking up the table %1").arg(table);
    if (!query.prepare(TableLookupStatement(database.driverName()))) {
        if (error)
            *error = FailureReason(database, query.lastError(), doing);
        return std::nullopt;
    }
    query.bindValue(QStringLiteral(":table_name"), table);
    if (!query.exec()) {
        if (error)
            *error = FailureReason(database, query.lastError(), doing);
        return std::nullopt;
    }
    while (query.next()) {
        if (query.value(0).toString() == table)
            return true;
    }
    return false;
}

std::optional<QSet<QString>> ExistingTables(const QSqlDatabase& database, QString* error)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(TableListStatement(database.driverName()))) {
        if (error)
            *error = FailureReason(database, query.lastError(), QStringLiteral("listing the tables"));
        return std::nullopt;
    }
    QSet<QString> tables;
    while (query.next())
        tables.insert(query.value(0).toString());
    return tables;
}

QString TextLiteral(const QSqlDatabase& database, const QString& text)
{
    // A null text needs no care of its own: to Qt 6 a variant that holds a
    // QString is never null, so every driver writes it as '', not NULL.
    QSqlField field(QString(), QMetaType::fromType<QString>());
    field.setValue(text);
    return database.driver()->formatValue(field);
}

bool Guarded(const QSqlDatabase& database, bool in_transaction, const std::function<bool()>& run)
{
    if (!in_transaction)
        return run();
    QSqlQuery(database).exec(QStringLiteral("SAVEPOINT kv_step"));
    const bool ran = run();
    QSqlQuery(database).exec(ran ? QStringLiteral("RELEASE SAVEPOINT kv_step")
                                 : QStringLiteral("ROLLBACK TO SAVEPOINT kv_step"));
    return ran;
}

bool IsPostgreSql(const QSqlDatabase& database)
{
    return database.driverName().compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0;
}

bool IsMySqlFamily(const QSqlDatabase& database)
{
    return IsMySqlFamily(database.driverName());
}

bool IsDeadlock(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("1213") || code == QLatin1String("40P01") || code == QLatin1String("40001");
}

bool IsConnectionLost(const QSqlError& error)
{
    // The client library's codes: server gone, lost during a query, lost
    // with a system error.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013") || code == QLatin1String("2055");
}

bool IsRightRefused(const QString& native_code)
{
    // MySQL's and MariaDB's: database, table, column and other rights
    // refused; PostgreSQL's insufficient privilege.
    static const QStringList codes{QStringLiteral("1044"), QStringLiteral("1142"), QStringLiteral("1143"),
                                   QStringLiteral("1227"), QStringLiteral("42501")};
    return codes.contains(native_code);
}

QString FailureReason(const QSqlDatabase& database, const QSqlError& error, const QString& doing)
{
    const QString text = error.text().trimmed();
    if (!text.isEmpty())
        return text;
    // Qt refuses a statement on a closed connection without saying why.
    if (!database.isOpen())
        return QStringLiteral("the connection to the server was closed while %1; no reason given").arg(doing);
    return QStringLiteral("the server gave no reason while %1").arg(doing);
}

QString DoubleTypeName(const QSqlDatabase& database)
{
    const QString driver = database.driverName();
    if (driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DOUBLE PRECISION");
    if (driver.compare(QLatin1String("QODBC"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("FLOAT");
    return QStringLiteral("DOUBLE");
}

}  // namespace SqlDatabaseSchemaUtils
