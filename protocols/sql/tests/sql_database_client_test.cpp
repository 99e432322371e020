// The SQL Database protocol against real PostgreSQL and MariaDB servers:
// storing values, statistics, table names, connecting and failures.
#include "sql_client_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// The tables of the current schema, as the server's client lists them.
QString ListTablesSql(SqlTestServer::Kind kind)
{
    return kind == SqlTestServer::Kind::PostgreSql
               ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
               : "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()";
}

QSet<QString> Lines(const QString& output)
{
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    return QSet<QString>(lines.begin(), lines.end());
}

class SqlStorage : public SqlClientTest {
protected:
    // The statistics row of table: count, sum, squares, max, min, average,
    // median, deviation, heavy time ("NULL" for NULL).
    QStringList MetadataRow(const QString& table)
    {
        const QString output =
            Run(QStringLiteral("SELECT sample_count, sum_value, sum_squares, max_value, min_value, average_value, "
                               "median_value, standard_deviation, heavy_stats_updated_at_utc, updated_at_utc FROM "
                               "tag_metadata WHERE tag_table = '%1'")
                    .arg(table));
        return output.split('\t');
    }
};

TEST_P(SqlStorage, EachValueIsStoredWithItsTypeAndSender)
{
    ASSERT_TRUE(Create({"v"}));
    ASSERT_TRUE(Connect());
    ASSERT_EQ(statuses.last(), "Connected");
    const QStringList values{"42", "-7", "3.5", "1e3", "TRUE", "{\"a\":1}", "[1,2]", "abc", ""};
    for (const QString& value : values)
        Publish("v", value);

    EXPECT_EQ(Lines(Run("SELECT value_type, value, sender_protocol, sender_tag FROM v")),
              (QSet<QString>{"integer\t42\tPLC1\tSource", "integer\t-7\tPLC1\tSource", "float\t3.5\tPLC1\tSource",
                             "float\t1e3\tPLC1\tSource", "boolean\tTRUE\tPLC1\tSource",
                             "json_object\t{\"a\":1}\tPLC1\tSource", "json_array\t[1,2]\tPLC1\tSource",
                             "string\tabc\tPLC1\tSource", "string\t\tPLC1\tSource"}));
    const QString times = Run("SELECT timestamp_utc FROM v");
    for (const QString& time : times.split('\n'))
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$").match(time).hasMatch())
            << time.toStdString();
    // Only the numbers are counted.
    EXPECT_EQ(MetadataRow("v").mid(0, 2), (QStringList{"4", "1038.5"}));
    EXPECT_EQ(Properties().tags.value("v").value, "");
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

TEST_P(SqlStorage, RunningStatisticsThenMedianAndDeviationInABatch)
{
    ASSERT_TRUE(Create({"s"}));
    ASSERT_TRUE(Connect());
    QElapsedTimer sinceFirstWrite;
    sinceFirstWrite.start();
    for (const QString value : {"1", "2", "3", "4"})
        Publish("s", value);

    QStringList row = MetadataRow("s");
    ASSERT_EQ(row.size(), 10) << row.join('|').toStdString();
    EXPECT_EQ(row.mid(0, 9), (QStringList{"4", "10", "30", "4", "1", "2.5", "NULL", "NULL", "NULL"}));

    // The median and deviation come in one refresh a minute after the first
    // write.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return MetadataRow("s").value(8) != "NULL"; }, 75000));
    EXPECT_GE(sinceFirstWrite.elapsed(), 59000);
    row = MetadataRow("s");
    ASSERT_EQ(row.size(), 10);
    EXPECT_DOUBLE_EQ(row[6].toDouble(), 2.5);
    EXPECT_NEAR(row[7].toDouble(), 1.118, 0.0005);
    EXPECT_NE(row[8], "NULL");
    EXPECT_EQ(row.mid(0, 6), (QStringList{"4", "10", "30", "4", "1", "2.5"}));
}

TEST_P(SqlStorage, OlderTablesAreSeededAndGetTheMissingColumns)
{
    // An older database: a tag table with rows and a statistics table of
    // three columns, without a row for the tag.
    RunAsUser("CREATE TABLE old (sender_protocol VARCHAR(255) NOT NULL,sender_tag VARCHAR(255) NOT NULL,"
        "timestamp_utc VARCHAR(64) NOT NULL,value VARCHAR(2048) NOT NULL,value_type VARCHAR(64) NOT NULL)");
    RunAsUser("INSERT INTO old VALUES ('P','t','2024-01-01T00:00:00.000Z','10','integer'),"
        "('P','t','2024-01-01T00:00:01.000Z','20.5','float'),('P','t','2024-01-01T00:00:02.000Z','99','string'),"
        "('P','t','2024-01-01T00:00:03.000Z','x','float')");
    RunAsUser("CREATE TABLE tag_metadata (tag_table VARCHAR(255) PRIMARY KEY,sample_count BIGINT NOT NULL DEFAULT 0,"
        "updated_at_utc VARCHAR(64) NOT NULL)");
    ASSERT_TRUE(Create({"old"}));
    ASSERT_TRUE(Connect());
    Publish("old", "30");

    const QString columnsSql = GetParam() == SqlTestServer::Kind::PostgreSql
                                   ? "SELECT column_name FROM information_schema.columns WHERE table_name = "
                                     "'tag_metadata' AND table_schema = current_schema()"
                                   : "SELECT column_name FROM information_schema.columns WHERE table_name = "
                                     "'tag_metadata' AND table_schema = DATABASE()";
    EXPECT_EQ(Lines(Run(columnsSql)),
              (QSet<QString>{"tag_table", "sample_count", "sum_value", "sum_squares", "max_value", "min_value",
                             "average_value", "median_value", "standard_deviation", "updated_at_utc",
                             "heavy_stats_updated_at_utc"}));
    EXPECT_EQ(MetadataRow("old").mid(0, 6), (QStringList{"3", "60.5", "1420.25", "30", "10", "20.166666666666668"}));
    EXPECT_EQ(Run("SELECT count(*) FROM old"), "5");
}

TEST_P(SqlStorage, EveryTagNameKeepsATableOfExactlyItsNormalisedName)
{
    const QStringList tags{"Inverter power",
                           "pg_pressure",
                           "a.b",
                           "x\"y",
                           "x`y",
                           "x\"; DROP TABLE tag_metadata; --",
                           "x`; DROP TABLE tag_metadata; --",
                           "O'Brien? :value",
                           QString(64, QChar('L')),
                           QString(40, QChar(0x6E29))};
    ASSERT_TRUE(Create(tags));
    ASSERT_TRUE(Connect());
    for (const QString value : {"1", "2", "3"}) {
        for (const QString& tag : tags)
            Publish(tag, value);
    }

    QSet<QString> expected{"tag_metadata"};
    QSet<QString> counted;
    for (const QString& tag : tags) {
        const QString table = SqlDatabaseSchemaUtils::NormalizeTagTableName(tag);
        expected << table;
        counted << table + "\t3";
    }
    EXPECT_EQ(Lines(Run(ListTablesSql(GetParam()))), expected);
    EXPECT_EQ(Lines(Run("SELECT tag_table, sample_count FROM tag_metadata")), counted);
    for (const QString& tag : tags) {
        const QString table = SqlDatabaseSchemaUtils::NormalizeTagTableName(tag);
        EXPECT_EQ(Run("SELECT count(*) FROM " + Quoted(table)), "3") << tag.toStdString();
        EXPECT_EQ(Properties().tags.value(tag).value, "3");
    }
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

TEST_P(SqlStorage, WrongPasswordIsAnErrorAndTheRightOneConnects)
{
    ASSERT_TRUE(Create({"t"}, {{"Pass", "wrong-password"}}));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(statuses.last(), "Error");
    ProtocolData data = Properties();
    const QString error = data.customData.value("LastConnectionError").toString();
    const QString driver = GetParam() == SqlTestServer::Kind::PostgreSql ? "QPSQL" : "QMARIADB";
    const QString options = GetParam() == SqlTestServer::Kind::PostgreSql
                                ? "connect_timeout=5"
                                : "MYSQL_OPT_CONNECT_TIMEOUT=5;MYSQL_OPT_RECONNECT=1";
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to connect SQL database. dbType=%1 driver=%2 host=127.0.0.1 "
                                                "port=%3 database=%4 user=%5 connectOptions=%6 ")
                                     .arg(SqlTestServer::DbType(GetParam()), driver)
                                     .arg(server->Port())
                                     .arg(database, SqlTestServer::kUser, options)))
        << error.toStdString();
    EXPECT_TRUE(error.contains(" driverText=")) << error.toStdString();
    EXPECT_FALSE(error.contains("wrong-password"));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to connect SQL database"), 1);
    EXPECT_EQ(data.connected, ProtocolStatus::Failed);

    data.customData["Pass"] = SqlTestServer::kPassword;
    data.changed = true;
    data.connected = ProtocolStatus::NotConnected;
    protocol->SetProtocolData(data);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(statuses.last(), "Connected");
    EXPECT_EQ(Properties().customData.value("LastConnectionError").toString(), "");

    const QString connection = static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName();
    EXPECT_TRUE(QSqlDatabase::contains(connection));
    protocol->Disconnect();
    EXPECT_EQ(statuses.last(), "Disconnected");
    EXPECT_FALSE(QSqlDatabase::contains(connection));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(statuses.last(), "Connected");
    EXPECT_TRUE(QSqlDatabase::contains(connection));
}

TEST_P(SqlStorage, StoppedServerLosesNoValueSilently)
{
    SqlTestServer own(GetParam());
    ASSERT_TRUE(StartOwnServer(own));
    ASSERT_TRUE(Create({"t"}));
    ASSERT_TRUE(Connect());
    Publish("t", "1");
    ASSERT_EQ(Properties().tags.value("t").value, "1");

    own.Stop();
    Publish("t", "2");
    EXPECT_GE(LogCapture::CountErrorsContaining("Failed to insert value into SQL table"), 1)
        << LogCapture::Errors().join('\n').toStdString();
    EXPECT_EQ(Properties().tags.value("t").value, "1");
    EXPECT_EQ(statuses.last(), "Connected");
    protocol.reset();
}

// The connect runs beside the protocol's thread: values published before
// the server let the protocol in wait for it and are stored, sender and all.
TEST_P(SqlStorage, ValuesPublishedWhileConnectingAreStoredOnceConnected)
{
    ASSERT_TRUE(Create({"v"}));
    protocol->Connect();
    ASSERT_EQ(statuses, QStringList{"Connecting"});
    for (const QString& value : {"1", "2", "3"})
        protocol->Publish("v", value, QStringLiteral("PLC1::Source"));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.contains("Connected"); }, 15000))
        << statuses.join(',').toStdString();
    ASSERT_TRUE(WaitForHistory(protocol.get()));
    EXPECT_EQ(Lines(Run("SELECT value, sender_protocol FROM v")), (QSet<QString>{"1\tPLC1", "2\tPLC1", "3\tPLC1"}));
    EXPECT_EQ(Properties().tags.value("v").value, "3");
}

// A server that takes the connection and never answers (SIGSTOP) holds up
// its own connect alone: the protocol's thread answers at once meanwhile,
// the attempt ends in "Error" at its time-out with the values that came
// meanwhile counted as not stored, and a disconnect does not wait for it.
TEST_P(SqlStorage, ServerThatNeverAnswersHoldsUpOnlyItsConnect)
{
    SqlTestServer own(GetParam());
    ASSERT_TRUE(StartOwnServer(own));
    own.Freeze(true);
    // The shortest time-out there is: one second.
    ASSERT_TRUE(Create({"v"}, {{"Timeout", 1000}}));
    QThread thread;
    thread.start();
    protocol->MoveToThreadSlot(&thread);
    QElapsedTimer held;
    held.start();
    protocol->Connect();
    for (const QString& value : {"1", "2"})
        protocol->Publish("v", value, QStringLiteral("PLC1::Source"));
    QElapsedTimer answered;
    answered.start();
    Properties();
    EXPECT_LT(answered.elapsed(), 500);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.contains("Error"); }, 30000))
        << statuses.join(',').toStdString();
    EXPECT_GE(held.elapsed(), 900);
    EXPECT_EQ(statuses.first(), "Connecting");
    EXPECT_TRUE(Properties().customData.value("LastConnectionError").toString().startsWith(
        "Failed to connect SQL database"));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [] { return LoggedValues({"SQL history values not stored while the protocol is disconnected"}) == 2; }))
        << LogCapture::Errors().join('\n').toStdString();

    // Asked again, then stopped while the server still says nothing.
    protocol->Connect();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return statuses.last() == "Connecting"; }));
    QElapsedTimer stopped;
    stopped.start();
    auto disconnected = protocol->Disconnect();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }));
    EXPECT_LT(stopped.elapsed(), 500);
    EXPECT_EQ(statuses.last(), "Disconnected");
    protocol.reset();
    thread.quit();
    thread.wait();
    own.Freeze(false);
}

SQL_ON_BOTH_SERVERS(SqlStorage);

TEST(SqlDatabaseClient, SettingsDefaultsKeepPresentValues)
{
    ProtocolData data;
    data.name = "P";
    data.customData = {{"Port", "3306"}, {"AiReportLanguage", 7}};
    const ProtocolIf::Pointer first = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    const ProtocolIf::Pointer second = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    ASSERT_TRUE(first && second);
    auto future = first->GetProperties();
    const ProtocolData properties = future.result();
    EXPECT_EQ(properties.type, ProtocolType::SqlDatabase);
    EXPECT_EQ(properties.icon, "qrc:/images/images/sql_database.png");
    const QMap<QString, QVariant>& settings = properties.customData;
    EXPECT_EQ(settings.value("Port"), QVariant("3306"));
    EXPECT_EQ(settings.value("AiReportLanguage"), QVariant(7));
    EXPECT_EQ(settings.value("DbType"), QVariant("PostgreSQL"));
    EXPECT_EQ(settings.value("Ip"), QVariant("localhost"));
    EXPECT_EQ(settings.value("Timeout"), QVariant(60000));
    EXPECT_EQ(settings.value("AiReportFrequency"), QVariant("Daily"));
    EXPECT_EQ(settings.value("AiReportEmailSmtpPort"), QVariant(587));
    EXPECT_EQ(settings.value("AiReportCustomSeconds"), QVariant(86400));
    EXPECT_EQ(settings.value("AiReportItems").typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(settings.contains("LastConnectionError"));
    EXPECT_TRUE(settings.contains("AiReportActiveName"));
    EXPECT_EQ(first->metaObject()->className(), QByteArray("SqlDatabaseClient"));
    EXPECT_TRUE(first->inherits("ProtocolBase"));
    EXPECT_NE(static_cast<SqlDatabaseClient*>(first.get())->ConnectionName(),
              static_cast<SqlDatabaseClient*>(second.get())->ConnectionName());
    EXPECT_TRUE(static_cast<SqlDatabaseClient*>(first.get())->ConnectionName().startsWith("sql_database_"));
    EXPECT_TRUE(static_cast<SqlDatabaseClient*>(first.get())->ConnectionName().endsWith("_P"));
}

TEST(SqlDatabaseClient, UnsupportedKindFailsBeforeAnythingOpens)
{
    LogCapture::Clear();
    ProtocolData data;
    data.name = "P";
    data.customData = {{"DbType", "Oracle"}};
    const ProtocolIf::Pointer protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
    QStringList statuses;
    QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                     [&](const QString&, const QString& status, bool) { statuses << status; });
    protocol->Connect();
    EXPECT_EQ(statuses, QStringList{"Error"});
    EXPECT_EQ(protocol->GetProperties().result().customData.value("LastConnectionError").toString(),
              "Unsupported SQL driver type. dbType=Oracle driver=<empty> host=localhost port=5432 database=<empty> "
              "user=<empty>");
    EXPECT_FALSE(QSqlDatabase::contains(static_cast<SqlDatabaseClient*>(protocol.get())->ConnectionName()));
    EXPECT_TRUE(TestSupport::WaitUntil([] { return LogCapture::CountErrorsContaining("Unsupported SQL driver type") == 1; }));
}

}  // namespace
