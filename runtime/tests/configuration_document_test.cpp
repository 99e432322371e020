#include "configuration_document.h"

#include <QJsonDocument>
#include <QUuid>

#include <gtest/gtest.h>

using runtime::ConfigurationDocument;
using runtime::DecodeConfiguration;
using runtime::EncodeConfiguration;

namespace {

QJsonObject Parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

bool IsGeneratedId(const QJsonValue& id)
{
    const QString text = id.toString();
    return text.size() == 36 && text == text.toLower() && !QUuid::fromString(text).isNull();
}

}  // namespace

// Repeated members below the protocol map belong to the entries and the
// parser's rule for them stands; a repeated top-level member of a versioned
// document is not a protocol.
TEST(ConfigurationDocument, OnlyProtocolNamesMustBeUnique)
{
    for (const QByteArray bytes : {QByteArray(R"({"A": {"Type": "x", "Type": "y"}, "B": {"Tags": [{"A": 1}, {"A": 2}]}})"),
                                   QByteArray(R"({"schemaVersion": 1, "revision": 1, "revision": 2,
                                                  "protocols": {"A": {}, "B": {"A": "\"A\""}}})")}) {
        QString error;
        EXPECT_TRUE(DecodeConfiguration(bytes, &error)) << bytes.constData() << " " << error.toStdString();
    }
}

TEST(ConfigurationDocument, DecodeFailuresReportTheFirstFailedCheckInOrder)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString error;  // empty: the parser's own text, which must not be empty
    };
    const Case cases[] = {
        {"empty input", "", {}},
        {"not json", "configuration", {}},
        {"array", "[1, 2]", "configuration is not a JSON object"},
        {"version 2", R"({"schemaVersion": 2, "revision": 1, "protocols": {}})",
         "unsupported configuration schema version 2"},
        {"version as string", R"({"schemaVersion": "1", "revision": 1, "protocols": {}})",
         "unsupported configuration schema version 1"},
        {"bad version before missing map", R"({"schemaVersion": 3})", "unsupported configuration schema version 3"},
        {"no map", R"({"schemaVersion": 1, "revision": 1})", "configuration has no protocol map"},
        {"map is array, no revision", R"({"schemaVersion": 1, "protocols": []})", "configuration has no protocol map"},
        {"no revision", R"({"schemaVersion": 1, "protocols": {}})", "configuration has no valid revision"},
        {"negative revision", R"({"schemaVersion": 1, "revision": -1, "protocols": {}})",
         "configuration has no valid revision"},
        {"string revision", R"({"schemaVersion": 1, "revision": "3", "protocols": {}})",
         "configuration has no valid revision"},
        {"revision beyond 64 bits", R"({"schemaVersion": 1, "revision": 1e30, "protocols": {}})",
         "configuration has no valid revision"},
        {"legacy name twice", R"({"A": {"Type": "x"}, "B": {"A": 1}, "A": {}})", "protocol 'A' is named more than once"},
        {"versioned name twice, escaped", R"({"protocols": {"é": {}, "é": {}}, "revision": 1, "schemaVersion": 1})",
         "protocol 'é' is named more than once"},
        {"one name spelled plain and escaped", R"({"protocols": {"A": {}, "\u0041": {}}, "revision": 1, "schemaVersion": 1})",
         "protocol 'A' is named more than once"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(DecodeConfiguration(c.bytes, &error)) << c.name;
        if (c.error.isEmpty())
            EXPECT_FALSE(error.isEmpty()) << c.name;
        else
            EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_FALSE(DecodeConfiguration("[]", nullptr));  // a null error pointer is allowed
}

TEST(ConfigurationDocument, VersionedDocumentDecodes)
{
    const auto document = DecodeConfiguration(
        R"({"schemaVersion": 1, "revision": 7.9, "savedAt": "2024-05-06T07:08:09.123Z",
            "protocols": {"P": {"Id": "fixed", "Type": "MQTT"}}})",
        nullptr);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->schemaVersion, 1);
    EXPECT_EQ(document->revision, 7u);
    EXPECT_EQ(document->savedAt, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC));
    EXPECT_EQ(document->protocols, Parse(R"({"P": {"Id": "fixed", "Type": "MQTT"}})"));

    const auto unreadableTime =
        DecodeConfiguration(R"({"schemaVersion": 1, "revision": 0, "savedAt": "yesterday", "protocols": {}})", nullptr);
    ASSERT_TRUE(unreadableTime);
    EXPECT_FALSE(unreadableTime->savedAt.isValid());
}

TEST(ConfigurationDocument, LegacyObjectIsTheProtocolMapAndEntriesGetIds)
{
    const auto empty = DecodeConfiguration("{}", nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->schemaVersion, 0);
    EXPECT_EQ(empty->revision, 0u);
    EXPECT_FALSE(empty->savedAt.isValid());
    EXPECT_TRUE(empty->protocols.isEmpty());

    const auto legacy =
        DecodeConfiguration(R"({"Pump": {"Type": "Modbus TCP Client"}, "Odd": 5, "Numbered": {"Id": 12}})", nullptr);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->schemaVersion, 0);
    const QJsonObject pump = legacy->protocols.value("Pump").toObject();
    EXPECT_EQ(pump.value("Type").toString(), "Modbus TCP Client");
    EXPECT_TRUE(IsGeneratedId(pump.value("Id")));
    // A member that is no object becomes an object holding only a new "Id".
    const QJsonObject odd = legacy->protocols.value("Odd").toObject();
    EXPECT_EQ(odd.keys(), QStringList{"Id"});
    EXPECT_TRUE(IsGeneratedId(odd.value("Id")));
    // A numeric "Id" is no identifier and is replaced.
    EXPECT_TRUE(IsGeneratedId(legacy->protocols.value("Numbered").toObject().value("Id")));
}

TEST(ConfigurationDocument, ExistingIdsAreKeptAndDecodingTwiceGivesTheSameIds)
{
    const QByteArray withIds = R"({"schemaVersion": 1, "revision": 2, "protocols": {
        "A": {"Id": "a-id", "Type": "MQTT"}, "B": {"Id": "b-id"}}})";
    const auto first = DecodeConfiguration(withIds, nullptr);
    const auto second = DecodeConfiguration(withIds, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->protocols, Parse(R"({"A": {"Id": "a-id", "Type": "MQTT"}, "B": {"Id": "b-id"}})"));
    EXPECT_EQ(first->protocols, second->protocols);

    // An id given once survives a second pass.
    QJsonObject map = Parse(R"({"A": {"Type": "MQTT"}, "B": {"Id": ""}})");
    runtime::EnsureProtocolIds(map);
    const QJsonObject once = map;
    runtime::EnsureProtocolIds(map);
    EXPECT_EQ(map, once);
    EXPECT_NE(map.value("A").toObject().value("Id"), map.value("B").toObject().value("Id"));
}

TEST(ConfigurationDocument, LegacyConnectionDataFoldsIntoCustomData)
{
    QJsonObject map = Parse(R"({
        "Merged": {"CustomData": {"Ip": "10.0.0.1", "Port": 502}, "ConnectionData": {"Port": 1502}},
        "OnlyLegacy": {"ConnectionData": {"Ip": "h"}},
        "LegacyNotObject": {"CustomData": {"A": 1}, "ConnectionData": 4},
        "Untouched": {"Type": "Serial"}})");
    runtime::NormalizeLegacyConnectionData(map);
    EXPECT_EQ(map, Parse(R"({
        "Merged": {"CustomData": {"Ip": "10.0.0.1", "Port": 1502}},
        "OnlyLegacy": {"CustomData": {"Ip": "h"}},
        "LegacyNotObject": {"CustomData": {"A": 1}},
        "Untouched": {"Type": "Serial"}})"));
}

TEST(ConfigurationDocument, EncodeThenDecodeRoundTrips)
{
    ConfigurationDocument document;
    document.revision = 41;
    document.savedAt = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58, 7), Qt::OffsetFromUTC, 3600);
    document.protocols = Parse(R"({"P": {"Id": "x", "CustomData": {"Port": 1502}}, "A": {"Id": "y"}})");

    const QByteArray bytes = EncodeConfiguration(document);
    const QJsonObject written = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(written.keys(), (QStringList{"protocols", "revision", "savedAt", "schemaVersion"}));
    EXPECT_EQ(written.value("savedAt").toString(), "2023-12-31T22:59:58.007Z");
    EXPECT_TRUE(bytes.contains("\n    \"protocols\": {"));  // indented by four spaces

    const auto decoded = DecodeConfiguration(bytes, nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->schemaVersion, 1);
    EXPECT_EQ(decoded->revision, 41u);
    EXPECT_EQ(decoded->savedAt, document.savedAt);
    EXPECT_EQ(decoded->protocols, document.protocols);

    // An invalid time is written empty and reads back invalid.
    document.savedAt = QDateTime();
    const QByteArray untimed = EncodeConfiguration(document);
    EXPECT_EQ(QJsonDocument::fromJson(untimed).object().value("savedAt").toString(), "");
    const auto reread = DecodeConfiguration(untimed, nullptr);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->savedAt.isValid());
}
