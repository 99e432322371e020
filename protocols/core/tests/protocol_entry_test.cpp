// Comparing and measuring protocol entries without writing them must agree
// with writing them: every case is checked against ProtocolDataToJson and the
// compact JSON text of the real writer.
#include "manager_fixture.h"
#include "protocol_entry_comparison.h"
#include "protocol_entry_size.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <limits>

using ManagerTest::FakeData;

namespace {

ProtocolData Device()
{
    ProtocolData data = FakeData("D", {}, {{"id", "d1"}, {"Ip", "10.0.0.5"}, {"Port", 502}, {"Fast", true}});
    data.AddNewTag(MakeTag("t", {{"Address", qlonglong(4)}, {"Scale", 0.5}}));
    data.AddNewTagLinkToLinkList("t", MakeLink("Other", "u", {{"ScriptName", "s"}, {"Limit", 1}}));
    return data;
}

bool WrittenAlike(const ProtocolData& a, const ProtocolData& b)
{
    return ProtocolManager::ProtocolDataToJson(a) == ProtocolManager::ProtocolDataToJson(b);
}

}  // namespace

TEST(ProtocolEntry, ComparisonAgreesWithTheWrittenEntries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Change = std::function<void(ProtocolData&)>;
    const Change none = [](ProtocolData&) {};
    const struct {
        const char* what;
        Change both;  // made to both sides first
        Change change;
    } cases[] = {
        {"nothing", none, none},
        {"a copy that shares nothing", none, [](ProtocolData& d) { d = Device(); }},
        {"an int setting held as a long", none, [](ProtocolData& d) { d.customData["Port"] = qlonglong(502); }},
        {"an int setting held as a double", none, [](ProtocolData& d) { d.customData["Port"] = 502.0; }},
        {"an int setting held as text", none, [](ProtocolData& d) { d.customData["Port"] = "502"; }},
        {"a bool held as 1", none, [](ProtocolData& d) { d.customData["Fast"] = 1; }},
        {"a setting changed", none, [](ProtocolData& d) { d.customData["Ip"] = "10.0.0.6"; }},
        {"a setting added", none, [](ProtocolData& d) { d.customData["Extra"] = QVariant(); }},
        {"a setting removed", none, [](ProtocolData& d) { d.customData.remove("Fast"); }},
        {"the id held as a number", [](ProtocolData& d) { d.customData["id"] = "7"; },
         [](ProtocolData& d) { d.customData["id"] = 7; }},
        {"the id changed", none, [](ProtocolData& d) { d.customData["id"] = "d2"; }},
        {"the id gone where it was empty", [](ProtocolData& d) { d.customData["id"] = ""; },
         [](ProtocolData& d) { d.customData.remove("id"); }},
        {"the icon", none, [](ProtocolData& d) { d.icon = "other.png"; }},
        {"the type", none, [](ProtocolData& d) { d.type = ProtocolType::Unknown; }},
        {"state that no entry holds", none,
         [](ProtocolData& d) {
             d.SetConnected(true);
             d.changed = !d.changed;
             d.tags["t"].value = "9";
             d.tags["t"].timestamp = QDateTime::currentDateTimeUtc();
             d.tags["t"].hasScript = true;
         }},
        {"a tag setting", none, [](ProtocolData& d) { d.tags["t"].customData["Scale"] = 0.25; }},
        {"a tag setting of NaN on both", [&](ProtocolData& d) { d.tags["t"].customData["Scale"] = nan; }, none},
        {"a tag renamed inside", none, [](ProtocolData& d) { d.tags["t"].name = "t2"; }},
        {"a tag added", none, [](ProtocolData& d) { d.AddNewTag(MakeTag("v")); }},
        {"a link script setting held as a double", none,
         [](ProtocolData& d) { d.tags["t"].links.first().scriptConfig["Limit"] = 1.0; }},
        {"a link script setting changed", none,
         [](ProtocolData& d) { d.tags["t"].links.first().scriptConfig["Limit"] = 2; }},
        {"a link added", none, [](ProtocolData& d) { d.AddNewTagLinkToLinkList("t", MakeLink("Other", "w")); }},
        {"a nested map with a long for an int",
         [](ProtocolData& d) { d.customData["Map"] = QVariantMap{{"a", 1}, {"b", QVariantList{1, "x"}}}; },
         [](ProtocolData& d) { d.customData["Map"] = QVariantMap{{"a", qlonglong(1)}, {"b", QVariantList{1, "x"}}}; }},
        {"unsigned longs that are one double",
         [](ProtocolData& d) { d.customData["Big"] = std::numeric_limits<qulonglong>::max(); },
         [](ProtocolData& d) { d.customData["Big"] = std::numeric_limits<qulonglong>::max() - 1; }},
        {"a date and its text",
         [](ProtocolData& d) {
             d.customData["When"] = QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toString(Qt::ISODateWithMs);
         },
         [](ProtocolData& d) { d.customData["When"] = QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }},
    };
    int same = 0;
    for (const auto& c : cases) {
        ProtocolData base = Device();
        c.both(base);
        ProtocolData changed = base;
        c.change(changed);
        const bool written = WrittenAlike(base, changed);
        EXPECT_EQ(SameConfigurationEntry(base, changed), written) << c.what;
        EXPECT_EQ(SameConfigurationEntry(changed, base), written) << c.what;
        same += written;
    }
    // Both answers occur, so that the table tests something either way.
    EXPECT_GT(same, 5);
    EXPECT_LT(same, static_cast<int>(std::size(cases)) - 5);

    ProtocolData renamed = Device();
    renamed.name = "E";
    EXPECT_FALSE(SameConfigurationEntries({Device()}, {renamed}));
    EXPECT_FALSE(SameConfigurationEntries({Device()}, {Device(), renamed}));
    EXPECT_TRUE(SameConfigurationEntries({Device(), renamed}, {Device(), renamed}));
    EXPECT_TRUE(SameConfigurationEntries({}, {}));
}

// A driver records why its connect failed among its settings: the entry
// carries it, but a failed connect is no change of the configuration, while
// a setting beside it still is.
TEST(ProtocolEntry, LastConnectionErrorIsNoConfiguration)
{
    const auto withError = [](const QVariant& error) {
        ProtocolData data = Device();
        if (error.isValid())
            data.customData["LastConnectionError"] = error;
        return data;
    };
    const ProtocolData refused = withError("Failed to connect SQL database: Connection refused");
    for (const ProtocolData& other : {withError(QVariant()), withError(""), withError("timed out")}) {
        EXPECT_TRUE(SameConfigurationEntry(refused, other));
        EXPECT_TRUE(SameConfigurationEntry(other, refused));
    }
    ProtocolData moved = refused;
    moved.customData["Port"] = 503;
    EXPECT_FALSE(SameConfigurationEntry(refused, moved));
    EXPECT_TRUE(SameConfigurationEntries({Device()}, {refused}));
}

TEST(ProtocolEntry, CompactSizeIsTheLengthOfTheWrittenText)
{
    const QString texts[] = {
        "",
        "plain",
        "quote \" and backslash \\",
        QString("controls \n\t\r\b\f and ") + QChar(0x01) + QChar(0x1f) + QChar(0x7f),
        QString::fromUtf8("é € 😀"),
        QString("lone high at the end ") + QChar(0xd83d),
        QString("lone high then text ") + QChar(0xd83d) + "x",
        QString("lone low ") + QChar(0xde00),
    };
    const QVariant values[] = {
        QVariant(),
        true,
        false,
        0,
        -1,
        std::numeric_limits<int>::min(),
        std::numeric_limits<uint>::max(),
        std::numeric_limits<qlonglong>::min(),
        std::numeric_limits<qulonglong>::max(),
        0.1,
        -0.0,
        1e300,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        QVariantMap(),
        QVariantList(),
        QVariantMap{{"a", QVariantList{1, "b", QVariantMap{{"c", 2.5}}}}},
        QByteArray("bytes"),
        QStringList{"a", "b"},
        QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
    };
    QList<ProtocolData> protocols{FakeData("empty", {})};
    ProtocolData unknown = FakeData("unknown type", {});
    unknown.type = ProtocolType::Unknown;
    protocols.append(unknown);
    int n = 0;
    for (const QString& text : texts) {
        ProtocolData data = FakeData(text.isEmpty() ? QString("unnamed") : text, {text}, {{"id", text}, {text, text}});
        data.icon = text;
        data.AddNewTagLinkToLinkList(text, MakeLink(text, text, {{text, text}}));
        protocols.append(data);
    }
    for (const QVariant& value : values) {
        ProtocolData data = FakeData(QString("values %1").arg(n++), {"t"}, {{"Value", value}, {"id", value}});
        data.tags["t"].customData["Value"] = value;
        data.AddNewTagLinkToLinkList("t", MakeLink("Other", "u", {{"Value", value}}));
        protocols.append(data);
    }
    std::sort(protocols.begin(), protocols.end(),
              [](const ProtocolData& a, const ProtocolData& b) { return a.name < b.name; });
    for (const ProtocolData& data : std::as_const(protocols)) {
        const QList<ProtocolData> one{data};
        EXPECT_EQ(CompactEntriesBytes(one),
                  QJsonDocument(ProtocolManager::ProtocolsToJson(one)).toJson(QJsonDocument::Compact).size())
            << data.name.toStdString();
    }
    EXPECT_EQ(CompactEntriesBytes(protocols),
              QJsonDocument(ProtocolManager::ProtocolsToJson(protocols)).toJson(QJsonDocument::Compact).size());
    EXPECT_EQ(CompactEntriesBytes({}), 2);
}
