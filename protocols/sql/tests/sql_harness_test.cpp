// The SQL history through kv_harness against real PostgreSQL and MariaDB:
// every shape of sender a value can come with, and an empty value, is
// stored with empty texts where a part is absent, never lost.
#include "harness_process.h"
#include "sql_client_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray Configuration(const QMap<QString, QVariant>& settings)
{
    const QJsonObject history{
        {"Type", "SQL Database"},
        {"CustomData", QJsonObject::fromVariantMap(settings)},
        {"Tags", QJsonArray{QJsonObject{{"Name", "direct"},
                                        {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "History"},
                                                                         {"DestinationTag", "linked"}}}}},
                            QJsonObject{{"Name", "linked"}}, QJsonObject{{"Name", "named"}}}}};
    return QJsonDocument(QJsonObject{{"History", history}}).toJson(QJsonDocument::Compact);
}

using SqlSenders = SqlClientTest;

TEST_P(SqlSenders, EverySenderShapeIsStoredWithEmptyTextsForAbsentParts)
{
    HarnessProcess harness;
    ASSERT_TRUE(harness.Start(Configuration(server->Settings(database))));
    ASSERT_TRUE(harness.WaitForEvent({{"event", "status"}, {"protocol", "History"}, {"status", "Connected"}}, 15000));

    // A publish with no sender, its copy along the link (sender
    // "History::direct"), a sender without "::", then an empty value with
    // no sender, which the harness passes on as a null text.
    harness.Send("publish History direct 5");
    harness.Send("publish-from Panel History named 6");
    harness.Send("publish History direct");

    // Each row as [sender_protocol|sender_tag|value] in the order stored
    // (the client's error while the table is missing).
    const auto rows = [&](const QString& table) {
        return server->Run(database, QStringLiteral("SELECT CONCAT('[', sender_protocol, '|', sender_tag, '|', value, ']') FROM %1 "
                                  "ORDER BY timestamp_utc")
                                               .arg(Quoted(table)))
            .split('\n');
    };
    const struct {
        const char* table;
        QStringList expected;
    } cases[] = {
        {"direct", {"[||5]", "[||]"}},
        {"linked", {"[History|direct|5]", "[History|direct|]"}},
        {"named", {"[Panel||6]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return rows(c.table) == c.expected; }, 10000))
            << rows(c.table).join(' ').toStdString();
    }
    EXPECT_TRUE(harness.WaitForEvent({{"event", "value"}, {"tag", "linked"}, {"value", ""}}));
    for (const QJsonObject& event : harness.events)
        EXPECT_NE(event.value("event").toString(), "error") << QJsonDocument(event).toJson().toStdString();
}

SQL_ON_BOTH_SERVERS(SqlSenders);

}  // namespace
