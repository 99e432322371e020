// The dataset export on PostgreSQL and MariaDB: keyset paging with its
// hold-back, a page of one timestamp, the switch to one query when paging is
// slow, skipped tags and the files they leave.
#include "dataset_reading.h"
#include "protocol_if.h"
#include "runner_log.h"
#include "sql_ai_report_runner.h"
#include "sql_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class DatasetExport : public ::testing::TestWithParam<SqlTestServer::Kind> {
protected:
    void SetUp() override
    {
        log = RunnerLog::Install();
        server = SqlTestServer::Shared(GetParam());
        ASSERT_NE(server, nullptr);
        database = server->CreateDatabase();
        const QMap<QString, QVariant> settings = server->Settings(database);
        QSqlDatabase connection = QSqlDatabase::addDatabase(
            IsMariaDb() ? QStringLiteral("QMYSQL") : QStringLiteral("QPSQL"), connectionName);
        connection.setHostName(settings.value("Ip").toString());
        connection.setPort(settings.value("Port").toInt());
        connection.setDatabaseName(database);
        connection.setUserName(settings.value("User").toString());
        connection.setPassword(settings.value("Pass").toString());
    }

    void TearDown() override { QSqlDatabase::removeDatabase(connectionName); }

    bool IsMariaDb() const { return GetParam() == SqlTestServer::Kind::MariaDb; }

    // A runner on the test's connection whose protocol has the given tags
    // and selects the given ones for the report.
    std::unique_ptr<SqlAiReportRunner> Runner(const QStringList& protocol_tags, const QStringList& selected)
    {
        auto runner = std::make_unique<SqlAiReportRunner>(connectionName, nullptr, nullptr);
        ProtocolData data;
        data.name = "History";
        data.type = ProtocolType::SqlDatabase;
        for (const QString& tag : protocol_tags) {
            ProtocolTag entry;
            entry.name = tag;
            data.tags.insert(tag, entry);
        }
        data.customData.insert("AiReportTags", selected);
        runner->UpdateData(data);
        return runner;
    }

    // A tag table as the driver makes it, filled with rows i = 0..count-1:
    // timestamp (base + i * 500 ms, or of tie(i) instead of i), value i.
    void MakeTagTable(const QString& table, int count, const QString& tie = QStringLiteral("i"))
    {
        const QString base = QDateTime::currentDateTimeUtc().addDays(-2).toString("yyyy-MM-dd HH:mm:ss");
        const QString create = QStringLiteral("CREATE TABLE %1 (sender_protocol VARCHAR(255) NOT NULL, sender_tag "
                                              "VARCHAR(255) NOT NULL, timestamp_utc VARCHAR(64) NOT NULL, value "
                                              "VARCHAR(2048) NOT NULL, value_type VARCHAR(64) NOT NULL);")
                                   .arg(table);
        QString fill;
        if (IsMariaDb())
            fill = QStringLiteral("INSERT INTO %1 SELECT 'P', 't', CONCAT(LEFT(DATE_FORMAT(TIMESTAMP '%2' + INTERVAL "
                                  "(%4) * 500000 MICROSECOND, '%Y-%m-%dT%H:%i:%s.%f'), 23), 'Z'), i, 'integer' FROM "
                                  "(SELECT seq - 1 AS i FROM seq_1_to_%3) s;")
                       .arg(table, base, QString::number(count), tie);
        else
            fill = QStringLiteral("INSERT INTO %1 SELECT 'P', 't', to_char(TIMESTAMP '%2' + (%4) * INTERVAL '500 "
                                  "milliseconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), i, 'integer' FROM "
                                  "generate_series(0, %3 - 1) AS i;")
                       .arg(table, base, QString::number(count), tie);
        Run(create + fill);
    }

    // Runs sql as the test user, who then owns what it makes.
    void Run(const QString& sql)
    {
        bool ok = false;
        const QString output =
            server->Run(database, IsMariaDb() ? sql : QStringLiteral("SET ROLE %1; %2").arg(SqlTestServer::kUser, sql), &ok);
        ASSERT_TRUE(ok) << output.toStdString();
    }

    // Values of the one tag of a binary dataset, sorted.
    static QList<qint64> SortedValues(const QJsonObject& read, int tag = 0)
    {
        QList<qint64> values;
        for (const QJsonValue& value : read.value("tags").toArray()[tag].toObject().value("values").toArray())
            values << value.toInteger();
        std::sort(values.begin(), values.end());
        return values;
    }

    static QList<qint64> Range(qint64 count)
    {
        QList<qint64> values(count);
        std::iota(values.begin(), values.end(), 0);
        return values;
    }

    std::shared_ptr<RunnerLog> log;
    SqlTestServer* server = nullptr;
    QString database;
    const QString connectionName = QStringLiteral("export_test");
    QTemporaryDir dir;
};

TEST_P(DatasetExport, PagesHoldBackTiesAtAPageEndAndKeepEveryRowOnce)
{
    // Rows 49,995 to 50,004 share one timestamp across the first page's end.
    MakeTagTable("flow", 120000, "CASE WHEN i BETWEEN 49995 AND 50004 THEN 49995 ELSE i END");
    auto runner = Runner({"flow"}, {"flow"});
    QString error;
    ASSERT_TRUE(runner->ExportBinaryDataset(dir.filePath("d.bin"), error)) << error.toStdString();
    const QJsonObject read = ReadBinaryDataset(dir.filePath("d.bin"));
    ASSERT_FALSE(read.contains("error")) << read.value("error").toString().toStdString();
    EXPECT_EQ(SortedValues(read), Range(120000));
    const QJsonArray timestamps = read.value("tags").toArray()[0].toObject().value("timestamps").toArray();
    EXPECT_TRUE(std::is_sorted(timestamps.begin(), timestamps.end(),
                               [](const QJsonValue& a, const QJsonValue& b) { return a.toInteger() < b.toInteger(); }));
    EXPECT_TRUE(log->Steps().contains("Exported 120000 numeric samples from 1 tag(s)."));
}

TEST_P(DatasetExport, AFullPageOfOneTimestampLosesNoneOfItsRows)
{
    MakeTagTable("stuck", 60010, "CASE WHEN i < 60000 THEN 0 ELSE i END");
    auto runner = Runner({"stuck"}, {"stuck"});
    QString error;
    ASSERT_TRUE(runner->ExportBinaryDataset(dir.filePath("d.bin"), error)) << error.toStdString();
    EXPECT_EQ(SortedValues(ReadBinaryDataset(dir.filePath("d.bin"))), Range(60010));
}

TEST_P(DatasetExport, SkippedTagsAndTablesWithoutATimestampColumn)
{
    MakeTagTable("temp", 3);
    Run("INSERT INTO temp VALUES ('P', 't', '2000-01-01T00:00:00.000Z', '7', 'integer'),"
        " ('P', 't', '2999-01-01T00:00:00.000Z', '8', 'integer'), ('P', 't', '" +
        QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs) +
        "', 'n/a', 'float'), ('P', 't', '" + QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs) +
        "', '{}', 'json_object');");
    Run("CREATE TABLE plain (id INTEGER, temperature VARCHAR(20)); INSERT INTO plain VALUES (5, 'x'), (6, 'y');");
    auto runner = Runner({"temp", "plain", "no_table"}, {"temp", "plain", "ghost", "no_table"});
    QString error;
    ASSERT_TRUE(runner->ExportDataset(dir.filePath("d.json"), error)) << error.toStdString();
    QFile file(dir.filePath("d.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(document.value("sampleCount").toInteger(), 5);
    EXPECT_EQ(document.value("pastDataDays").toInteger(), 30);
    EXPECT_EQ(document.value("protocol").toString(), "History");
    const QJsonArray tags = document.value("tags").toArray();
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0].toObject().value("tag").toString(), "plain");
    const QJsonArray plainRows = tags[0].toObject().value("rows").toArray();
    ASSERT_EQ(plainRows.size(), 2);
    // No timestamp column: the value is the first column, the time the window start.
    const QDateTime start = QDateTime::fromString(plainRows[0].toObject().value("timestampUtc").toString(), Qt::ISODateWithMs);
    EXPECT_NEAR(start.secsTo(QDateTime::currentDateTimeUtc()), 30 * 86400, 120);
    EXPECT_EQ(plainRows[1].toObject().value("value").toDouble(), 6);
    EXPECT_EQ(tags[1].toObject().value("rows").toArray().size(), 3);  // old, future and non-numeric rows dropped

    const QStringList errors = log->Errors();
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith("AI report selected tag is not saved on the SQL protocol (tag=ghost table=ghost "
                                     "reason=The tag is selected in the AI report but is not saved"));
    EXPECT_TRUE(errors[1].startsWith("AI report dataset export could not resolve tag table columns (tag=no_table"));
    EXPECT_TRUE(log->Steps().contains("Resolved dataset columns for table 'plain': timestamp='<none>' value='id' "
                                      "value_type='<none>'."));
}

TEST_P(DatasetExport, AFailedExportLeavesTheEarlierFile)
{
    auto runner = Runner({}, {"a", "b", "c", "d"});
    for (const QString& name : {"d.bin", "d.json"}) {
        const QString path = dir.filePath(name);
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();
        QString error;
        const bool ok = name.endsWith(".bin") ? runner->ExportBinaryDataset(path, error)
                                              : runner->ExportDataset(path, error);
        EXPECT_FALSE(ok);
        // Only the first three of the four reasons are quoted.
        EXPECT_TRUE(error.startsWith("No numeric samples were found for selected tags. tag=a table=a reason="));
        EXPECT_EQ(error.count(" | "), 2);
        EXPECT_FALSE(error.contains("tag=d "));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), "earlier");
        earlier.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), name.endsWith(".bin") ? 1 : 2);
    }
}

TEST_P(DatasetExport, ASlowFirstPageReadsTheRestInOneQuery)
{
    if (IsMariaDb())
        GTEST_SKIP() << "the slow view uses pg_sleep";
    MakeTagTable("fast_rows", 60000);
    // An uncorrelated subquery runs once per statement: every query of the
    // view takes 2.1 s more.
    Run("CREATE VIEW slow AS SELECT f.* FROM fast_rows f WHERE (SELECT pg_sleep(2.1)::text) IS NOT NULL;");
    auto runner = Runner({"slow"}, {"slow"});
    QString error;
    ASSERT_TRUE(runner->ExportBinaryDataset(dir.filePath("d.bin"), error)) << error.toStdString();
    EXPECT_TRUE(log->Steps().contains("Table 'slow' pages slowly (no usable index on 'timestamp_utc'); reading the rest "
                                      "in one query."));
    EXPECT_EQ(SortedValues(ReadBinaryDataset(dir.filePath("d.bin"))), Range(60000));
}

TEST_P(DatasetExport, ALostConnectionIsReopenedOnceAndAMissingOneNamed)
{
    auto missing = std::make_unique<SqlAiReportRunner>("not_registered", nullptr, nullptr);
    QString error;
    EXPECT_FALSE(missing->ExportDataset(dir.filePath("x.json"), error));
    EXPECT_TRUE(error.startsWith("AI report SQL dataset export failed because the SQL connection does not exist. "
                                 "connectionName=not_registered knownConnections="));
    EXPECT_TRUE(error.contains(connectionName));

    QSqlDatabase::database(connectionName).setPassword("wrong");
    QSqlDatabase::database(connectionName, false).close();
    auto runner = Runner({"t"}, {"t"});
    EXPECT_FALSE(runner->ExportDataset(dir.filePath("x.json"), error));
    EXPECT_TRUE(error.startsWith("AI report SQL dataset export failed because the SQL connection is not ready. "
                                 "connectionName=export_test connection is closed and reopen failed: nativeCode="))
        << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, DatasetExport,
                         ::testing::Values(SqlTestServer::Kind::PostgreSql, SqlTestServer::Kind::MariaDb),
                         [](const auto& info) { return SqlTestServer::DbType(info.param).toStdString(); });

}  // namespace
