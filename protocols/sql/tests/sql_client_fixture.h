#pragma once

#include "log_capture.h"
#include "sql_database_client.h"
#include "sql_history_wait.h"
#include "sql_history_writer.h"
#include "sql_schema_utils.h"
#include "sql_test_server.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// An SQL Database protocol on a fresh database of a shared test server,
// living on the test's thread. The parameter is the kind of server.
class SqlClientTest : public ::testing::TestWithParam<SqlTestServer::Kind> {
protected:
    void SetUp() override
    {
        LogCapture::Clear();
        server = SqlTestServer::Shared(GetParam());
        ASSERT_NE(server, nullptr);
        database = server->CreateDatabase();
    }

    void TearDown() override { protocol.reset(); }

    // Builds the protocol with tags and extra settings over the server's
    // and connects it; true once it reports status.
    bool Create(const QStringList& tags, const QMap<QString, QVariant>& extra = {})
    {
        ProtocolData data;
        data.name = QStringLiteral("History");
        data.type = ProtocolType::SqlDatabase;
        data.customData = server->Settings(database);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.customData.insert(it.key(), it.value());
        for (const QString& tag : tags)
            data.AddNewTag(TestSupport::MakeTag(tag));
        protocol = ProtocolIf::CreateProtocol(ProtocolType::SqlDatabase, data, nullptr);
        if (!protocol)
            return false;
        QObject::connect(protocol.get(), &ProtocolIf::ProtocolStatusChanged, protocol.get(),
                         [this](const QString&, const QString& status, bool) { statuses << status; });
        return true;
    }

    bool Connect()
    {
        const qsizetype before = statuses.size();
        protocol->Connect();
        // "Connecting" comes first, the attempt's end after it.
        return TestSupport::WaitUntil(
            [&] { return statuses.size() > before && statuses.last() != QLatin1String("Connecting"); }, 15000);
    }

    // Starts own as the test's server, with a fresh database; false (and a
    // failure) when it does not start.
    bool StartOwnServer(SqlTestServer& own)
    {
        QString error;
        if (!own.Start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        server = &own;
        database = own.CreateDatabase();
        return true;
    }

    // Starts own as the test's server and connects a protocol of tag_count
    // tags, t0 to t<tag_count - 1>, living on thread; returns the tag names.
    QStringList CreateOnOwnServer(SqlTestServer& own, int tag_count, QThread& thread)
    {
        StartOwnServer(own);
        QStringList tags;
        for (int i = 0; i < tag_count; ++i)
            tags << QStringLiteral("t%1").arg(i);
        EXPECT_TRUE(Create(tags));
        thread.start();
        protocol->MoveToThreadSlot(&thread);
        EXPECT_TRUE(Connect());
        return tags;
    }

    // One turn of a steady flow: kPerTurn more numbers to the tags in turn,
    // then a pause.
    void PublishTurn(const QStringList& tags, qint64& sent)
    {
        constexpr int kPerTurn = 20;
        QList<PublishRequest> values;
        for (int i = 0; i < kPerTurn; ++i, ++sent)
            values.append({tags[sent % tags.size()], QString::number(sent), QStringLiteral("PLC::src"), {}});
        protocol->PublishBatch(values);
        QThread::msleep(10);
    }

    // The rows of every table of tags on own (or what count counts of
    // them), a few hundred tables a statement.
    qint64 StoredRows(SqlTestServer& own, const QStringList& tags, const QString& count = QStringLiteral("COUNT(*)"))
    {
        qint64 rows = 0;
        for (qsizetype first = 0; first < tags.size(); first += 250) {
            QStringList counts;
            for (const QString& tag : tags.mid(first, 250))
                counts << QStringLiteral("(SELECT %1 FROM %2)").arg(count, Quoted(tag));
            rows += own.Run(database, "SELECT " + counts.join('+')).toLongLong();
        }
        return rows;
    }

    // The tables of tags that exist on own: the makers make them in groups,
    // in no set order.
    QStringList MadeTables(SqlTestServer& own, const QStringList& tags)
    {
        const QString schema = GetParam() == SqlTestServer::Kind::MariaDb ? QStringLiteral("DATABASE()")
                                                                         : QStringLiteral("current_schema()");
        const QStringList existing =
            own.Run(database, QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1")
                                  .arg(schema))
                .split('\n');
        const QSet<QString> names(existing.cbegin(), existing.cend());
        QStringList made = tags;
        made.removeIf([&](const QString& tag) { return !names.contains(tag); });
        return made;
    }

    // Publishes value to tag as the sender "PLC1::Source" and waits until
    // the turn's values are stored.
    void Publish(const QString& tag, const QString& value)
    {
        auto done = protocol->Publish(tag, value, QStringLiteral("PLC1::Source"));
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return done.isFinished(); }));
        ASSERT_TRUE(WaitForHistory(protocol.get()));
    }

    // Stops the protocol living on thread, then the thread, and waits for
    // its writers to end. The stop logs the repeats of errors held back.
    void StopOnThread(QThread& thread)
    {
        auto disconnected = protocol->Disconnect();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return disconnected.isFinished(); }, 30000));
        protocol.release()->deleteLater();
        thread.quit();
        thread.wait();
        ASSERT_TRUE(WaitForStoppedWriters());
    }

    ProtocolData Properties()
    {
        auto future = protocol->GetProperties();
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return future.isFinished(); }));
        return future.result();
    }

    // Runs sql through the server's own client in the test database.
    QString Run(const QString& sql)
    {
        bool ok = false;
        const QString output = server->Run(database, sql, &ok);
        EXPECT_TRUE(ok) << output.toStdString();
        return output;
    }

    // Runs sql as the test user, so that what it makes belongs to that user.
    QString RunAsUser(const QString& sql)
    {
        if (GetParam() == SqlTestServer::Kind::MariaDb)
            return Run(sql);
        return Run(QStringLiteral("SET ROLE %1; %2").arg(SqlTestServer::kUser, sql));
    }

    // sql with its table name, quoted for this server's client.
    QString Quoted(const QString& name) const
    {
        const QChar quote = GetParam() == SqlTestServer::Kind::MariaDb ? QChar('`') : QChar('"');
        return quote + QString(name).replace(quote, QString(2, quote)) + quote;
    }

    SqlTestServer* server = nullptr;
    QString database;
    ProtocolIf::Pointer protocol;
    QStringList statuses;
};

// The sum of "values=N" over the logged errors that contain one of messages.
inline qint64 LoggedValues(const QStringList& messages)
{
    static const QRegularExpression count(QStringLiteral("values=(\\d+)"));
    qint64 values = 0;
    for (const QString& line : LogCapture::Errors()) {
        if (std::any_of(messages.cbegin(), messages.cend(), [&](const QString& message) { return line.contains(message); }))
            values += count.match(line).captured(1).toLongLong();
    }
    return values;
}

// The values logged as of unknown outcome: a commit whose answer was lost,
// stored or not; counted neither as stored nor as not stored.
inline qint64 ValuesOfUnknownOutcome()
{
    return LoggedValues({SqlHistoryWriter::kOutcomeUnknownMessage});
}

// The sum of "values=N" over the lines of values not stored.
inline qint64 ValuesLoggedAsNotStored()
{
    return LoggedValues({"Failed to insert value into SQL table", "Failed to create SQL tag table"});
}

inline std::string SqlKindName(const ::testing::TestParamInfo<SqlTestServer::Kind>& info)
{
    return SqlTestServer::DbType(info.param).toStdString();
}

#define SQL_ON_BOTH_SERVERS(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Servers, suite,                                                                     \
                             ::testing::Values(SqlTestServer::Kind::PostgreSql, SqlTestServer::Kind::MariaDb), \
                             SqlKindName)
