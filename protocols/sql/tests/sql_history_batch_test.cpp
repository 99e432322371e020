// Values stored a turn at a time against real PostgreSQL and MariaDB: every
// value exactly once with its sender, text and type, statistics to the last
// digit of storing them one by one, a failing table alone, a transaction
// that loses a deadlock, and a server restarted while values flow.
#include "cutting_proxy.h"
#include "sql_client_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace {

// The cheap figures as the statistics define them, one value at a time.
struct Figures {
    qint64 count = 0;
    double sum = 0.0;
    double squares = 0.0;
    std::optional<double> maximum;
    std::optional<double> minimum;

    void Count(double value)
    {
        maximum = count < 1 ? value : std::max(*maximum, value);
        minimum = count < 1 ? value : std::min(*minimum, value);
        ++count;
        sum += value;
        squares += value * value;
    }
};

class SqlHistoryBatch : public SqlClientTest {
protected:
    // A connection of the test's own, so that doubles come back as stored.
    QSqlDatabase Reader()
    {
        const QString name = QStringLiteral("batch_reader");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        const QMap<QString, QVariant> settings = server->Settings(database);
        QSqlDatabase db = QSqlDatabase::addDatabase(
            GetParam() == SqlTestServer::Kind::PostgreSql ? "QPSQL" : "QMARIADB", name);
        db.setHostName(settings.value("Ip").toString());
        db.setPort(settings.value("Port").toInt());
        db.setDatabaseName(database);
        db.setUserName(SqlTestServer::kUser);
        db.setPassword(SqlTestServer::kPassword);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        return db;
    }

    void TearDown() override
    {
        SqlClientTest::TearDown();
        QSqlDatabase::removeDatabase(QStringLiteral("batch_reader"));
    }

    void ExpectFigures(const QString& table, const Figures& expected)
    {
        QSqlQuery query(Reader());
        ASSERT_TRUE(query.prepare("SELECT sample_count, sum_value, sum_squares, max_value, min_value, average_value "
                                  "FROM tag_metadata WHERE tag_table = ?"));
        query.addBindValue(table);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        ASSERT_TRUE(query.next()) << table.toStdString();
        EXPECT_EQ(query.value(0).toLongLong(), expected.count) << table.toStdString();
        EXPECT_EQ(query.value(1).toDouble(), expected.sum) << table.toStdString();
        EXPECT_EQ(query.value(2).toDouble(), expected.squares) << table.toStdString();
        EXPECT_EQ(query.value(3).toDouble(), *expected.maximum) << table.toStdString();
        EXPECT_EQ(query.value(4).toDouble(), *expected.minimum) << table.toStdString();
        EXPECT_EQ(query.value(5).toDouble(), expected.sum / expected.count) << table.toStdString();
    }

    // Stores the turn's publishes now.
    void EndTurn() { ASSERT_TRUE(WaitForHistory(protocol.get())); }
};

// The insert errors logged for a table, told at once or in a summary of
// repeats.
int InsertErrorsFor(const QString& table)
{
    const QString named = QStringLiteral("table=%1 error=").arg(table);
    const QStringList errors = LogCapture::Errors();
    return static_cast<int>(std::count_if(errors.cbegin(), errors.cend(), [&](const QString& line) {
        return line.contains(QStringLiteral("Failed to insert value into SQL table (")) &&
               (line.contains(QLatin1Char('(') + named) || line.contains(QLatin1Char(' ') + named));
    }));
}

TEST_P(SqlHistoryBatch, EveryValueOfATurnIsStoredOnceWithTheStatisticsOfSingleWrites)
{
    ASSERT_TRUE(Create({"flow", "seeded", "text"}));
    // An older table that holds rows already: its statistics start from them.
    RunAsUser("CREATE TABLE seeded (sender_protocol VARCHAR(255) NOT NULL, sender_tag VARCHAR(255) NOT NULL, "
              "timestamp_utc VARCHAR(64) NOT NULL, value VARCHAR(2048) NOT NULL, value_type VARCHAR(64) NOT NULL); "
              "INSERT INTO seeded VALUES ('X', 'y', '2024-01-01T00:00:00.000Z', '0.1', 'float'), "
              "('X', 'y', '2024-01-01T00:00:01.000Z', 'n/a', 'float'), ('X', 'y', '2024-01-01T00:00:02.000Z', "
              "'7', 'integer'), ('X', 'y', '2024-01-01T00:00:03.000Z', 'on', 'boolean')");
    ASSERT_TRUE(Connect());
    // Tags of different tables may be stored side by side; each tag's own
    // values come back in order.
    std::map<QString, QStringList> changes;
    QObject::connect(protocol.get(), &ProtocolIf::ValueChanged, protocol.get(),
                     [&](const QString&, const QString& tag, const QString& value, const std::optional<QString>&) {
                         changes[tag] << value;
                     });

    struct Publish {
        QString tag;
        QString value;
        QString sender;
    };
    // Two turns; in each, a value that returns within the turn (5, 6, 5) is
    // stored each time, as single writes would store it.
    const QList<QList<Publish>> turns{
        {{"flow", "0.1", "PLC1::Temp"},
         {"flow", "0.2", "A::B::C"},
         {"seeded", "1e-7", "NoSeparator"},
         {"flow", "5", ""},
         {"flow", "6", "PLC1::Temp"},
         {"flow", "5", "PLC1::Temp"},
         {"text", "O'Brien \\' \"; DROP TABLE flow; --", "PLC1::Temp"},
         {"text", QString::fromUtf8("\xc3\xbcn\xc3\xaf \xf0\x9f\x98\x80"), "PLC1::Temp"},
         {"text", "", "PLC1::Temp"}},
        {{"flow", "12345.678901234567", "PLC1::Temp"},
         {"seeded", "-3.3e10", "PLC1::Temp"},
         {"flow", "-0.30000000000000004", "PLC1::Temp"},
         {"text", "[1,2]", "PLC1::Temp"}},
    };
    Figures flow;
    Figures seeded;
    seeded.Count(0.1);
    seeded.Count(7);
    std::multiset<QString> expectedRows;
    for (const QList<Publish>& turn : turns) {
        for (const Publish& each : turn) {
            protocol->Publish(each.tag, each.value, each.sender);
            const QStringList sender = each.sender.split("::");
            expectedRows.insert(each.tag + "|" + sender.value(0) + "|" + sender.mid(1).join("::") + "|" + each.value);
            if (each.tag != "text")
                (each.tag == "flow" ? flow : seeded).Count(each.value.toDouble());
        }
        EndTurn();
    }

    std::multiset<QString> rows;
    for (const QString table : {"flow", "seeded", "text"}) {
        QSqlQuery query(Reader());
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT sender_protocol, sender_tag, value, value_type, timestamp_utc "
                                              "FROM %1 WHERE sender_protocol <> 'X'")
                                   .arg(Quoted(table))));
        while (query.next()) {
            rows.insert(table + "|" + query.value(0).toString() + "|" + query.value(1).toString() + "|" +
                        query.value(2).toString());
            EXPECT_EQ(query.value(3).toString(), table == "text" ? (query.value(2).toString() == "[1,2]" ? "json_array" : "string")
                                                                 : (query.value(2).toString().contains(QRegularExpression("[.e]")) ? "float" : "integer"));
        }
    }
    EXPECT_EQ(rows, expectedRows);
    ExpectFigures("flow", flow);
    ExpectFigures("seeded", seeded);
    EXPECT_EQ(Run("SELECT COUNT(*) FROM tag_metadata WHERE tag_table = 'text'"), "0");

    // Each stored value was passed on once, in the order of its tag.
    std::map<QString, QStringList> expectedChanges;
    for (const QList<Publish>& turn : turns) {
        for (const Publish& each : turn)
            expectedChanges[each.tag] << each.value;
    }
    EXPECT_EQ(changes, expectedChanges);
    EXPECT_EQ(Properties().tags.value("flow").value, "-0.30000000000000004");
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

TEST_P(SqlHistoryBatch, ATableThatFailsIsLoggedWithItsCountAndTheRestOfTheTurnIsStored)
{
    ASSERT_TRUE(Create({"good", "bad"}));
    RunAsUser("CREATE TABLE bad (other INT)");
    ASSERT_TRUE(Connect());
    protocol->Publish("bad", "1", "PLC1::Source");
    protocol->Publish("good", "10", "PLC1::Source");
    protocol->Publish("bad", "2", "PLC1::Source");
    protocol->Publish("good", "11", "PLC1::Source");
    EndTurn();
    EXPECT_EQ(Run("SELECT value FROM good ORDER BY value"), "10\n11");
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to insert value into SQL table"), 1);
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to insert value into SQL table (table=bad error="), 1)
        << LogCapture::Errors().join('\n').toStdString();
    EXPECT_EQ(LogCapture::CountErrorsContaining("values=2)"), 1) << LogCapture::Errors().join('\n').toStdString();
    EXPECT_EQ(Run("SELECT sample_count, sum_value FROM tag_metadata WHERE tag_table = 'good'"), "2\t21");
    EXPECT_EQ(Run("SELECT COUNT(*) FROM tag_metadata WHERE tag_table = 'bad'"), "0");
    EXPECT_EQ(Properties().tags.value("bad").value, "");
    EXPECT_EQ(Properties().tags.value("good").value, "11");
    // Its statistics cannot be read either, and the error says why.
    const auto unread = [] { return LogCapture::Errors().filter("Failed to read numeric values for metadata (table=bad"); };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !unread().isEmpty(); }, 15000))
        << LogCapture::Errors().join('\n').toStdString();
    EXPECT_TRUE(unread().first().contains(QRegularExpression(R"(column ["']value["'])", QRegularExpression::CaseInsensitiveOption)))
        << unread().first().toStdString();

    // A table dropped behind the protocol's back is made again once a
    // statement has said it is gone.
    LogCapture::Clear();
    Run("DROP TABLE good");
    Publish("good", "12");
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to insert value into SQL table (table=good error="), 1)
        << LogCapture::Errors().join('\n').toStdString();
    Publish("good", "13");
    EXPECT_EQ(Run("SELECT value FROM good"), "13");

    // The failing table after the others of its turn: they are stored all
    // the same, though their statements went to the server before it.
    LogCapture::Clear();
    protocol->Publish("good", "14", "PLC1::Source");
    protocol->Publish("bad", "3", "PLC1::Source");
    EndTurn();
    EXPECT_EQ(Run("SELECT value FROM good ORDER BY value"), "13\n14");
    // The same error as the first turn's, and the turn's only one: shown
    // again if its window is over, else held back and told in the summary
    // that ends the window, which counts tables instead of naming them.
    // Either way it is told once.
    const auto told = [] { return LogCapture::CountErrorsContaining("Failed to insert value into SQL table ("); };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return told() > 0; }, 15000));
    EXPECT_EQ(told(), 1) << LogCapture::Errors().join('\n').toStdString();
    const QStringList lines = LogCapture::Errors().filter("Failed to insert value into SQL table (");
    EXPECT_TRUE(InsertErrorsFor("bad") == 1 || lines.first().contains("tables=1")) << lines.first().toStdString();
}

TEST_P(SqlHistoryBatch, ADatabaseThatRefusesToMakeTablesNamesOrCountsEveryTableWithItsDatabase)
{
    ASSERT_TRUE(Create({"first", "second"}));
    // The user may store rows but not make tables.
    if (GetParam() == SqlTestServer::Kind::MariaDb)
        Run(QStringLiteral("REVOKE CREATE ON %1.* FROM '%2'@'%'").arg(database, SqlTestServer::kUser));
    else
        Run(QStringLiteral("ALTER SCHEMA public OWNER TO CURRENT_USER"));
    ASSERT_TRUE(Connect());
    protocol->Publish("first", "1", "PLC1::Source");
    protocol->Publish("second", "2", "PLC1::Source");
    protocol->Publish("first", "3", "PLC1::Source");
    EndTurn();
    EXPECT_EQ(Properties().tags.value("first").value, "");
    // The stop writes the repeats held back: a table that fails for the
    // same reason as one named before is counted in their summary.
    protocol.reset();
    ASSERT_TRUE(WaitForStoppedWriters());
    static const QRegularExpression counted(QStringLiteral("tables=(\\d+)"));
    qsizetype tables = 0;
    for (const QString& line : LogCapture::Errors()) {
        if (!line.contains("Failed to create SQL tag table"))
            continue;
        EXPECT_TRUE(line.contains(QStringLiteral("database=%1").arg(database))) << line.toStdString();
        const bool named = line.contains("(table=first error=") || line.contains("(table=second error=");
        tables += named ? 1 : counted.match(line).captured(1).toInt();
    }
    EXPECT_EQ(tables, 2) << LogCapture::Errors().join('\n').toStdString();
    EXPECT_EQ(LoggedValues({"Failed to create SQL tag table"}), 3);
}

TEST_P(SqlHistoryBatch, ATransactionThatLosesADeadlockIsStoredAgainWhole)
{
    const bool postgres = GetParam() == SqlTestServer::Kind::PostgreSql;
    ASSERT_TRUE(Create({"hot"}));
    ASSERT_TRUE(Connect());
    Publish("hot", "1");
    RunAsUser("CREATE TABLE ballast (n INT)");

    // Another session holds the tag's statistics row, then waits for the
    // rows the writer inserts before it: a deadlock the server breaks by
    // undoing the writer's transaction. MariaDB undoes the smaller one, so
    // the session first writes rows of its own.
    QSqlDatabase side = Reader();
    ASSERT_TRUE(side.transaction());
    QSqlQuery query(side);
    QStringList ballast;
    for (int i = 0; i < 500; ++i)
        ballast << QStringLiteral("(%1)").arg(i);
    ASSERT_TRUE(query.exec("INSERT INTO ballast VALUES " + ballast.join(','))) << query.lastError().text().toStdString();
    ASSERT_TRUE(query.exec("SELECT sample_count FROM tag_metadata WHERE tag_table = 'hot' FOR UPDATE"));
    protocol->Publish("hot", "2", "PLC1::Source");
    const QString waiting = postgres ? "SELECT COUNT(*) FROM pg_locks WHERE NOT granted"
                                     : "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                       "WHERE VARIABLE_NAME = 'INNODB_ROW_LOCK_CURRENT_WAITS'";
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Run(waiting) == "1"; }, 15000));
    EXPECT_TRUE(query.exec(postgres ? "LOCK TABLE hot IN EXCLUSIVE MODE" : "SELECT COUNT(*) FROM hot FOR UPDATE"))
        << "the server undid the other session: " << query.lastError().text().toStdString();
    ASSERT_TRUE(side.commit());
    ASSERT_TRUE(WaitForHistory(protocol.get()));

    EXPECT_EQ(Run("SELECT value FROM hot ORDER BY value"), "1\n2");
    EXPECT_EQ(Run("SELECT sample_count, sum_value FROM tag_metadata WHERE tag_table = 'hot'"), "2\t3");
    EXPECT_EQ(Properties().tags.value("hot").value, "2");
    EXPECT_TRUE(LogCapture::Errors().isEmpty()) << LogCapture::Errors().join('\n').toStdString();
}

// A connection dropped in the middle of a turn's transaction, between the
// values and their statistics. MariaDB's client opens a new connection by
// itself at a later statement, outside the transaction: what ran there must
// not make the turn count as stored. The turn is stored whole or logged.
TEST_P(SqlHistoryBatch, AConnectionLostInsideATurnIsStoredWholeOrLogged)
{
    CuttingProxy proxy(static_cast<quint16>(server->Settings(database).value("Port").toInt()));
    ASSERT_TRUE(Create({"a", "b"}, {{"Port", proxy.Port()}}));
    ASSERT_TRUE(Connect());
    const auto turn = [&](int value) {
        for (const QString tag : {"a", "b"})
            protocol->Publish(tag, QString::number(value), QStringLiteral("PLC1::Source"));
        EndTurn();
    };
    turn(1);
    proxy.CutOnce(GetParam() == SqlTestServer::Kind::MariaDb ? "ON DUPLICATE KEY UPDATE" : "ON CONFLICT (tag_table)");
    turn(2);
    ASSERT_EQ(proxy.Cuts(), 1) << "the statistics of the turn were never written";
    turn(3);

    const qint64 rows = Run("SELECT (SELECT COUNT(*) FROM a) + (SELECT COUNT(*) FROM b)").toLongLong();
    EXPECT_EQ(rows + ValuesLoggedAsNotStored(), 6) << rows << " stored";
    for (const QString table : {"a", "b"}) {
        EXPECT_EQ(Run(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE value = '3'").arg(table)), "1") << table.toStdString();
        EXPECT_EQ(Run(QStringLiteral("SELECT sample_count, sum_value FROM tag_metadata WHERE tag_table = '%1'").arg(table)),
                  Run(QStringLiteral("SELECT COUNT(*), SUM(CAST(value AS DECIMAL(20,0))) FROM %1").arg(table)))
            << table.toStdString();
    }
}

TEST_P(SqlHistoryBatch, AServerStoppedAtOnceWhileValuesFlowLosesOrDoublesNothingUnlogged)
{
    constexpr int kTags = 50;
    constexpr int kPerTick = 40;
    constexpr int kTicks = 200;
    SqlTestServer own(GetParam(), SqlTestServer::Durability::Durable);
    QThread thread;
    const QStringList tags = CreateOnOwnServer(own, kTags, thread);
    ASSERT_FALSE(HasFailure());
    QString error;

    // 2,000 values a second from this thread while the protocol's thread
    // stores them; a quarter of the way the server stops as in a crash and
    // comes back.
    for (int tick = 0; tick < kTicks; ++tick) {
        QList<PublishRequest> batch;
        for (int i = 0; i < kPerTick; ++i) {
            const int value = tick * kPerTick + i;
            batch.append({tags[value % kTags], QString::number(value), QStringLiteral("PLC::src"), {}});
        }
        protocol->PublishBatch(batch);
        QThread::msleep(5);
        if (tick == kTicks / 4)
            ASSERT_TRUE(own.Restart(&error)) << error.toStdString();
    }
    const qint64 sent = qint64(kTicks) * kPerTick;
    QStringList counts;
    QStringList sums;
    for (const QString& tag : tags) {
        counts << QStringLiteral("(SELECT COUNT(*) FROM %1)").arg(Quoted(tag));
        sums << QStringLiteral("(SELECT COUNT(*) FROM (SELECT value FROM %1 GROUP BY value HAVING COUNT(*) > 1) d)")
                    .arg(Quoted(tag));
    }
    const auto stored = [&] { return own.Run(database, "SELECT " + counts.join('+')).toLongLong(); };
    // A commit whose answer the crash took is of unknown outcome: its values
    // may be stored or not, and are counted apart.
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return stored() + ValuesLoggedAsNotStored() + ValuesOfUnknownOutcome() >= sent; }, 60000))
        << stored() << " stored, " << ValuesLoggedAsNotStored() << " logged, " << ValuesOfUnknownOutcome()
        << " of unknown outcome";
    protocol->Disconnect();
    protocol.release()->deleteLater();
    thread.quit();
    thread.wait();
    ASSERT_TRUE(WaitForStoppedWriters());

    EXPECT_EQ(own.Run(database, "SELECT " + sums.join('+')), "0") << "values stored twice";
    EXPECT_LE(stored(), sent);
    // Whether a batch was in flight when the server went depends on timing:
    // a writer that reconnects before its next batch stores everything, one
    // caught mid-batch logs that batch; either way the count above holds.
    // The values after the restart were stored again, and every table's
    // statistics count exactly its rows.
    EXPECT_EQ(own.Run(database, QStringLiteral("SELECT COUNT(*) FROM t0 WHERE value = '%1'").arg(sent - kTags)), "1");
    for (const QString& tag : tags) {
        EXPECT_EQ(own.Run(database, QStringLiteral("SELECT sample_count, sum_value FROM tag_metadata WHERE tag_table = '%1'").arg(tag)),
                  own.Run(database, QStringLiteral("SELECT COUNT(*), SUM(CAST(value AS DECIMAL(20,0))) FROM %1").arg(Quoted(tag))))
            << tag.toStdString();
    }
}

SQL_ON_BOTH_SERVERS(SqlHistoryBatch);

}  // namespace
