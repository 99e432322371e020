// The report runner's dataset export: 2,000,000 rows of one tag, and
// 100,000 rows of each of 20 tags, read from a throw-away PostgreSQL server
// (durable, as in production) into the binary dataset file (rows per second
// and the growth of resident memory), and DatasetTimestampMs over the ISO
// texts the tag tables hold (texts per second).
#include "dataset_timestamp.h"
#include "protocol_data.h"
#include "sql_ai_report_runner.h"
#include "sql_test_server.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Resident set size in bytes, from /proc/self/statm.
qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

void BM_ExportBinaryDataset(benchmark::State& state)
{
    SqlTestServer server(SqlTestServer::Kind::PostgreSql, SqlTestServer::Durability::Durable);
    QString error;
    if (!server.Start(&error))
        qFatal("cannot start the server: %s", qPrintable(error));
    const int tagCount = static_cast<int>(state.range(0));
    const qint64 rowsPerTag = state.range(1);
    const QString database = server.CreateDatabase();
    const QString base = QDateTime::currentDateTimeUtc().addDays(-25).toString("yyyy-MM-dd HH:mm:ss");
    QStringList tags;
    for (int t = 0; t < tagCount; ++t) {
        tags << QStringLiteral("flow_%1").arg(t, 2, 10, QLatin1Char('0'));
        bool ok = false;
        server.Run(database,
                   QStringLiteral("SET ROLE %1; CREATE TABLE %4 (sender_protocol VARCHAR(255) NOT NULL, sender_tag "
                                  "VARCHAR(255) NOT NULL, timestamp_utc VARCHAR(64) NOT NULL, value VARCHAR(2048) NOT "
                                  "NULL, value_type VARCHAR(64) NOT NULL); INSERT INTO %4 SELECT 'P', 't', "
                                  "to_char(TIMESTAMP '%2' + i * INTERVAL '1 second', "
                                  "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), mod(i, 1000) / 10.0, 'float' FROM "
                                  "generate_series(0, %3 - 1) AS i; CREATE INDEX %4_ts ON %4 (timestamp_utc); "
                                  "ANALYZE %4;")
                       .arg(SqlTestServer::kUser, base, QString::number(rowsPerTag), tags.last()),
                   &ok);
        if (!ok)
            qFatal("cannot fill the table");
    }
    const QMap<QString, QVariant> settings = server.Settings(database);
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench"));
        connection.setHostName(settings.value("Ip").toString());
        connection.setPort(settings.value("Port").toInt());
        connection.setDatabaseName(database);
        connection.setUserName(settings.value("User").toString());
        connection.setPassword(settings.value("Pass").toString());
    }
    SqlAiReportRunner runner(QStringLiteral("bench"), nullptr, nullptr);
    ProtocolData data;
    data.name = QStringLiteral("bench");
    data.type = ProtocolType::SqlDatabase;
    for (const QString& tag : tags)
        data.tags.insert(tag, ProtocolTag{});
    data.customData.insert(QStringLiteral("AiReportTags"), tags);
    runner.UpdateData(data);
    QTemporaryDir dir;
    qint64 growth = 0;
    for (auto _ : state) {
        const qint64 before = ResidentBytes();
        if (!runner.ExportBinaryDataset(dir.filePath(QStringLiteral("d.bin")), error))
            qFatal("export failed: %s", qPrintable(error));
        growth = std::max(growth, ResidentBytes() - before);
    }
    state.SetItemsProcessed(state.iterations() * tagCount * rowsPerTag);
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / (1024.0 * 1024.0);
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}
BENCHMARK(BM_ExportBinaryDataset)
    ->Args({1, 2000000})
    ->Args({20, 100000})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DatasetTimestampMs(benchmark::State& state)
{
    QList<QVariant> texts;
    const QDateTime start(QDate(2024, 5, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < 4096; ++i)
        texts.append(start.addMSecs(i * 1537LL).toString(Qt::ISODateWithMs));
    qint64 sum = 0;
    for (auto _ : state) {
        for (const QVariant& text : texts)
            sum += DatasetTimestampMs(text, 0);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_DatasetTimestampMs);

}  // namespace
