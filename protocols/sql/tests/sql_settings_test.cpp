// Settings, names and texts of the SQL database driver that need no server.
#include "sql_connection_settings.h"
#include "sql_schema_utils.h"
#include "sql_value_types.h"

#include <QCryptographicHash>
#include <QSqlDatabase>

#include <gtest/gtest.h>

namespace {

using namespace SqlConnectionSettings;

TEST(SqlHostRules, UrlAndPathFormsOverrideTheSettings)
{
    const struct {
        const char* label;
        QString ip;
        QString database;
        QString kind;
        Target expected;
    } cases[] = {
        {"jdbc mysql url", "jdbc:mysql://dbhost:3307/line1", "", "PostgreSQL", {"dbhost", 3307, "line1", "MySQL"}},
        {"postgres url keeps database", "postgres://dbhost/plant", "archive", "MySQL",
         {"dbhost", 5432, "archive", "PostgreSQL"}},
        {"mariadb url wins over mysql", "MARIADB://u:p@dbhost/x%20y", "", "", {"dbhost", 5432, "x y", "MariaDB"}},
        {"postgresql url without path", "postgresql://dbhost:6000", "", "MySQL", {"dbhost", 6000, "", "PostgreSQL"}},
        {"url with empty host keeps raw text", "postgres://u:p@/db", "", "MySQL",
         {"postgres://u:p@/db", 5432, "", "PostgreSQL"}},
        {"host and path", "dbhost/line1", "", "PostgreSQL", {"dbhost", 5432, "line1", "PostgreSQL"}},
        {"host and path keeps database", " dbhost / line1 /x", "other", "MySQL", {"dbhost", 5432, "other", "MySQL"}},
        {"only slashes", "//", "", "MySQL", {"//", 5432, "", "MySQL"}},
        {"unknown scheme goes unchanged", "sqlserver://dbhost/x", "", "SQL Server",
         {"sqlserver://dbhost/x", 5432, "", "SQL Server"}},
        {"plain host", "db.example", "d", "PostgreSQL", {"db.example", 5432, "d", "PostgreSQL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Target target = ApplyHostRules(c.ip, 5432, c.database, c.kind);
        EXPECT_EQ(target.host, c.expected.host);
        EXPECT_EQ(target.port, c.expected.port);
        EXPECT_EQ(target.database, c.expected.database);
        EXPECT_EQ(target.kind, c.expected.kind);
    }
}

TEST(SqlDriverChoice, KindsMapToQtDrivers)
{
    const auto all = [](const QString&) { return true; };
    const auto mysqlOnly = [](const QString& driver) { return driver == "QMYSQL"; };
    const auto mariadbOnly = [](const QString& driver) { return driver == "QMARIADB"; };
    const auto none = [](const QString&) { return false; };
    const struct {
        QString kind;
        std::function<bool(const QString&)> available;
        QString driver;
    } cases[] = {
        {"MariaDB", all, "QMARIADB"},      {"maria db", all, "QMARIADB"},   {"MARIADB", mysqlOnly, "QMYSQL"},
        {"mysql", all, "QMYSQL"},          {"MySQL", mariadbOnly, "QMARIADB"}, {"MySQL", none, "QMYSQL"},
        {"PostgreSQL", none, "QPSQL"},     {"postgree", all, "QPSQL"},      {"Postgres", all, "QPSQL"},
        {"SQL Server", all, "QODBC"},      {"sqlserver", all, "QODBC"},     {"Oracle", all, ""},
        {"", all, ""},                     {"my sql", all, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        EXPECT_EQ(ResolveDriverName(c.kind, c.available), c.driver);
    }
}

TEST(SqlConnectOptions, TimeoutInWholeSecondsPerDriver)
{
    const struct {
        QVariant timeout;
        int seconds;
    } timeouts[] = {{1500, 1}, {0, 1}, {-20, 1}, {60000, 60}, {QVariant(), 60}, {2999, 2}, {"abc", 1}};
    for (const auto& t : timeouts) {
        SCOPED_TRACE(t.timeout.toString().toStdString());
        EXPECT_EQ(ConnectTimeoutSeconds(t.timeout), t.seconds);
    }
    EXPECT_EQ(ConnectOptions("QMYSQL", 60), "MYSQL_OPT_CONNECT_TIMEOUT=60;MYSQL_OPT_RECONNECT=1");
    EXPECT_EQ(ConnectOptions("QMARIADB", 1), "MYSQL_OPT_CONNECT_TIMEOUT=1;MYSQL_OPT_RECONNECT=1");
    EXPECT_EQ(ConnectOptions("QPSQL", 60), "connect_timeout=60");
    EXPECT_EQ(ConnectOptions("QODBC", 5), "SQL_ATTR_LOGIN_TIMEOUT=5");
    EXPECT_EQ(ConnectOptions("QSQLITE", 5), "");
}

TEST(SqlConnectionTexts, ContextAndFailureTexts)
{
    // The unsupported-kind example with every other setting at its default.
    EXPECT_EQ(FormatSqlConnectionFailure("Unsupported SQL driver type",
                                         FormatSqlConnectionContext("Oracle", "", "localhost", 5432, "", "", "", {})),
              "Unsupported SQL driver type. dbType=Oracle driver=<empty> host=localhost port=5432 database=<empty> "
              "user=<empty>");
    EXPECT_EQ(FormatSqlConnectionFailure("Summary", "  "), "Summary");

    const QSqlError error("driver says", "database says", QSqlError::ConnectionError, "28P01");
    EXPECT_EQ(FormatSqlConnectionContext("PostgreSQL", "QPSQL", "db", 5432, "plant", "ann", "connect_timeout=5", error),
              "dbType=PostgreSQL driver=QPSQL host=db port=5432 database=plant user=ann "
              "connectOptions=connect_timeout=5 nativeCode=28P01 driverText=driver says databaseText=database says "
              "text=database says driver says");
    const QSqlError noCode("", "", QSqlError::ConnectionError);
    EXPECT_EQ(FormatSqlConnectionContext("MySQL", "QMYSQL", "db", 1, "d", "u", "", noCode),
              "dbType=MySQL driver=QMYSQL host=db port=1 database=d user=u driverText=<empty> databaseText=<empty> "
              "text=<empty>");
}

TEST(SqlConnectionTexts, UserInfoOfAUrlHostIsMasked)
{
    const struct {
        QString text;
        QString masked;
    } cases[] = {
        {"postgres://ann:s3cret@/db", "postgres://***@/db"},
        {"jdbc:mysql://ann:p@ss@/db", "jdbc:mysql://***@/db"},
        {"sqlserver://sa:pw@dbhost/x", "sqlserver://***@dbhost/x"},
        {"ann:pw@dbhost", "***@dbhost"},
        {"dbhost", "dbhost"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskUserInfo(c.text), c.masked) << c.text.toStdString();

    const QString host = "postgres://ann:s3cret@/db";
    const QSqlError error(QStringLiteral("could not translate host name \"%1\"").arg(host), "", QSqlError::ConnectionError);
    const QString context = FormatSqlConnectionContext("PostgreSQL", "QPSQL", host, 5432, "", "ann", "", error);
    EXPECT_FALSE(context.contains("s3cret")) << context.toStdString();
    EXPECT_TRUE(context.contains("host=postgres://***@/db"));
}

TEST(SqlTableNames, TrimmedShortenedByBytesWithADigest)
{
    const auto digest = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    };
    const QString ascii63(63, QChar('a'));
    const QString ascii64 = QString(54, QChar('b')) + QString(10, QChar('c'));
    const QString wide = QString(40, QChar(0x6E29));  // 40 characters, 120 bytes of UTF-8
    const QString mixed = QString(53, QChar('x')) + QString(2, QChar(0xE9));  // 57 bytes: kept
    const QString astral = QString(10, QChar('y')) + QString::fromUtf8("\xF0\x9F\x8C\xA1").repeated(14);  // 66 bytes
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName("  Line 1 Temp "), "Line 1 Temp");
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(" \t "), "tag_log");
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(""), "tag_log");
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(ascii63), ascii63);
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(ascii64), QString(54, QChar('b')) + "_" + digest(ascii64));
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(mixed), mixed);
    // 18 characters of three bytes fill 54 bytes.
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(wide), QString(18, QChar(0x6E29)) + "_" + digest(wide));
    // A four-byte character is never split: 10 + 4 * 11 = 54 bytes.
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(astral),
              astral.left(10 + 2 * 11) + "_" + digest(astral));
    EXPECT_NE(SqlDatabaseSchemaUtils::NormalizeTagTableName(ascii64 + "x"),
              SqlDatabaseSchemaUtils::NormalizeTagTableName(ascii64 + "y"));
    for (const QString& name : {ascii64, wide, astral})
        EXPECT_LE(SqlDatabaseSchemaUtils::NormalizeTagTableName(name).toUtf8().size(), 63);
    // Index names follow the same rule.
    EXPECT_EQ(SqlDatabaseSchemaUtils::NormalizeTagTableName(QString(45, QChar('t')) + "_timestamp_utc_idx").size(), 63);
}

TEST(SqlIdentifiers, QuotedAsOneWholeIdentifierPerDriver)
{
    for (const char* driver : {"QPSQL", "QMYSQL", "QODBC"})
        QSqlDatabase::addDatabase(driver, QStringLiteral("quote_%1").arg(driver));
    const struct {
        QString connection;
        QString name;
        QString quoted;
    } cases[] = {
        {"quote_QPSQL", "Inverter power", "\"Inverter power\""},
        {"quote_QPSQL", "a.b", "\"a.b\""},
        {"quote_QPSQL", "x\"y", "\"x\"\"y\""},
        {"quote_QPSQL", "\"t\"", "\"\"\"t\"\"\""},
        {"quote_QPSQL", "x\"; DROP TABLE tag_metadata; --", "\"x\"\"; DROP TABLE tag_metadata; --\""},
        {"quote_QMYSQL", "x`y", "`x``y`"},
        {"quote_QMYSQL", "`t`", "```t```"},
        {"quote_QMYSQL", "a.b", "`a.b`"},
        {"quote_QMYSQL", "x\"y", "`x\"y`"},
        {"quote_QODBC", "a.b", "\"a.b\""},
        {"not registered", "x\"y", "\"x\"\"y\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection.toStdString() + " " + c.name.toStdString());
        EXPECT_EQ(SqlDatabaseSchemaUtils::EscapeIdentifier(c.connection, c.name, QSqlDriver::TableName), c.quoted);
    }
    const auto odbc = SqlDatabaseSchemaUtils::BuildRowLimit(QSqlDatabase::database("quote_QODBC", false), 10001);
    EXPECT_EQ(odbc.prefix, "TOP (10001) ");
    EXPECT_EQ(odbc.suffix, "");
    const auto psql = SqlDatabaseSchemaUtils::BuildRowLimit(QSqlDatabase::database("quote_QPSQL", false), 10001);
    EXPECT_EQ(psql.prefix, "");
    EXPECT_EQ(psql.suffix, " LIMIT 10001");
}

TEST(SqlValueTypes, DetectedPerValueText)
{
    const struct {
        QString value;
        QString type;
    } cases[] = {
        {"42", "integer"},          {"-7", "integer"},       {"3.5", "float"},      {"1e3", "float"},
        {"TRUE", "boolean"},        {"false", "boolean"},    {"{\"a\":1}", "json_object"},
        {"[1,2]", "json_array"},    {"abc", "string"},       {"", "string"},        {"\"quoted\"", "string"},
        {"9223372036854775808", "float"}, {" 12 ", "integer"}, {"3,5", "string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlValueTypes::Detect(c.value), c.type) << c.value.toStdString();
}

}  // namespace
