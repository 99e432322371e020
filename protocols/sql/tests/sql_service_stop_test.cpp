// SIGTERM to the real service at random moments while it polls a Modbus
// device (the Modbus tests' pymodbus peer, a fresh number in every register
// at every read) into a real database: the service ends with status 0, and
// every value it logged as read is a row of the history or counted, with
// its tags, in a line of the SQL protocol that says it was not stored.
#include "modbus_test_support.h"
#include "sql_client_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Sixteen reads of 125 registers a poll: a read is nearly always on its
// way when the signal comes.
constexpr int kTags = 2000;
constexpr int kPollMs = 100;
// Stops on each server: twenty in all.
constexpr int kRuns = 10;
// The signal comes this long after the start at most: before the
// protocols connect, while the tables are made, or among the polls.
constexpr int kMaxPauseMs = 3500;

QString TagName(int i)
{
    return QStringLiteral("t%1").arg(i);
}

QByteArray Configuration(int device_port, const QMap<QString, QVariant>& sql_settings)
{
    QJsonArray field;
    QJsonArray history;
    for (int i = 0; i < kTags; ++i) {
        field.append(QJsonObject{
            {"Name", TagName(i)},
            {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", i}, {"Id", 1}}},
            {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "History"}, {"DestinationTag", TagName(i)}}}}});
        history.append(QJsonObject{{"Name", TagName(i)}, {"CustomData", QJsonObject{}}});
    }
    const QJsonObject protocols{
        {"Field", QJsonObject{{"Type", "Modbus TCP Client"},
                              {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", QString::number(device_port)},
                                                         {"PollingTime", kPollMs}, {"Timeout", 1000}}},
                              {"Tags", field}}},
        {"History", QJsonObject{{"Type", "SQL Database"},
                                {"CustomData", QJsonObject::fromVariantMap(sql_settings)},
                                {"Tags", history}}}};
    return QJsonDocument(QJsonObject{{"schemaVersion", 1},
                                     {"revision", 1},
                                     {"savedAt", "2026-01-01T00:00:00.000Z"},
                                     {"protocols", protocols}})
        .toJson(QJsonDocument::Compact);
}

bool FileSays(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

// What the service's log files say of one run.
struct LoggedRun {
    // Values the service read from the device (its tag value lines).
    qint64 read = 0;
    // Values the SQL protocol counted as not stored, or as of unknown
    // outcome (a commit the server had not answered), and its error lines.
    qint64 notStored = 0;
    qint64 unknown = 0;
    QStringList errors;
};

LoggedRun ReadLogs(const QString& root)
{
    static const QRegularExpression count(QStringLiteral("values=(\\d+)"));
    LoggedRun run;
    // The files of each protocol hold its lines once (the daily files
    // repeat them).
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QStringLiteral("/logs/protocols/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& bytes : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(bytes);
            if (line.contains(QStringLiteral("[protocol name Field]")) && line.contains(QStringLiteral("[TAG=")))
                ++run.read;
            if (line.contains(QStringLiteral("[protocol name History]")) && line.contains(QStringLiteral("[ERROR]"))) {
                const qint64 values = count.match(line).captured(1).toLongLong();
                (line.contains(SqlHistoryWriter::kOutcomeUnknownMessage) ? run.unknown : run.notStored) += values;
                run.errors << line.left(400);
            }
        }
    }
    return run;
}

class SqlServiceStop : public SqlClientTest {
protected:
    // The rows the history holds, in the tables made so far.
    qint64 StoredRows()
    {
        const QString listing =
            GetParam() == SqlTestServer::Kind::PostgreSql
                ? QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public'")
                : QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()");
        const QStringList tables = server->Run(database, listing).split('\n', Qt::SkipEmptyParts);
        QStringList parts;
        for (int i = 0; i < kTags; ++i) {
            if (tables.contains(TagName(i)))
                parts << QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(Quoted(TagName(i)));
        }
        // A few hundred tables a query: one query over all 2,000 locks each
        // of them at once, past what the server's lock table holds.
        constexpr qsizetype kTablesPerQuery = 200;
        qint64 rows = 0;
        for (qsizetype first = 0; first < parts.size(); first += kTablesPerQuery) {
            const QStringList some = parts.mid(first, kTablesPerQuery);
            rows += Run(QStringLiteral("SELECT SUM(n) FROM (%1) AS counts").arg(some.join(" UNION ALL "))).toLongLong();
        }
        return rows;
    }
};

TEST_P(SqlServiceStop, EveryValueReadIsStoredOrCountedAtEveryStop)
{
    ModbusTest::PeerServer device;
    ASSERT_TRUE(device.StartTcp({"--counting"}));
    qint64 readInAll = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        database = server->CreateDatabase();
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkpath("config"));
        QFile configuration(QDir(root.path()).filePath("config/configuration.json"));
        ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
        configuration.write(Configuration(device.Port(), server->Settings(database)));
        configuration.close();

        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        const QString output = QDir(root.path()).filePath("output.txt");
        service.setStandardOutputFile(output);
        service.start(KORVANE_SERVICE_PATH, {"--console", "--state-root", root.path(), "--form-configs",
                                             KORVANE_FORM_CONFIGS_DIR});
        ASSERT_TRUE(service.waitForStarted());
        // The pause counts from when the service takes a stop: before its
        // code first runs, which a loaded machine delays past the shortest
        // pause, the kernel's default action ends it.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return FileSays(output, "stage=qt-ready"); }, 30000));
        TestSupport::Spin(500 + QRandomGenerator::global()->bounded(kMaxPauseMs - 500));
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        ASSERT_TRUE(service.waitForFinished(40000));
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 0);

        const LoggedRun logged = ReadLogs(root.path());
        readInAll += logged.read;
        const qint64 stored = StoredRows();
        EXPECT_LE(stored + logged.notStored, logged.read)
            << stored << " stored, " << logged.notStored << " counted as not stored:\n"
            << logged.errors.join('\n').toStdString();
        EXPECT_GE(stored + logged.notStored + logged.unknown, logged.read)
            << stored << " stored, " << logged.notStored << " counted as not stored, " << logged.unknown
            << " of unknown outcome:\n"
            << logged.errors.join('\n').toStdString();
        if (HasFailure())
            return;
    }
    // Most stops come among the polls, with values on their way.
    EXPECT_GT(readInAll, qint64(kRuns) * kTags);
}

SQL_ON_BOTH_SERVERS(SqlServiceStop);

}  // namespace
