// The cached configuration JSON of a protocol against a whole conversion,
// after every kind of change that a live protocol's data goes through.
#include "fake_protocol.h"
#include "protocol_json_cache.h"
#include "protocol_manager.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

QVariantList Items(int count)
{
    QVariantList items;
    for (int i = 0; i < count; ++i)
        items << QVariantMap{{"tag", QStringLiteral("t%1").arg(i)}, {"enabled", i % 2 == 0}};
    return items;
}

ProtocolData Protocol()
{
    ProtocolData data;
    data.name = "P";
    data.type = ProtocolType::SqlDatabase;
    data.icon = "p.png";
    data.customData = {{"id", "p-1"},
                       {"Port", 5432},
                       {"Configs", QVariantList{QVariantMap{{"reportName", "a"}, {"reportItems", Items(50)}}}},
                       {"Account", QVariantMap{{"host", "smtp"}, {"port", 587}}},
                       {"Names", QStringList{"x", "y"}}};
    data.AddNewTag(TestSupport::MakeTag("a", {{"Address", 1}}));
    data.AddNewTag(TestSupport::MakeTag("b"));
    data.AddNewTagLinkToLinkList("a", TestSupport::MakeLink("Q", "q"));
    return data;
}

// The list as a settings form sends it: every element a copy of its own,
// sharing nothing with the list before.
QVariantList Rebuilt(const QVariant& list)
{
    return QJsonDocument::fromJson(QJsonDocument(QJsonArray::fromVariantList(list.toList())).toJson()).array().toVariantList();
}

// The list rebuilt with change made to the map at index.
void ChangeRebuilt(ProtocolData& d, int index, const std::function<void(QVariantMap&)>& change)
{
    QVariantList list = Rebuilt(d.customData["Configs"]);
    QVariantMap map = list.value(index).toMap();
    change(map);
    list[index] = map;
    d.customData["Configs"] = list;
}

template <typename T>
void Edit(QVariant& value, const std::function<void(T&)>& change)
{
    T copy = value.value<T>();
    change(copy);
    value = QVariant::fromValue(copy);
}

TEST(ProtocolJsonCache, WritesWhatAWholeConversionWritesAfterEveryKindOfChange)
{
    struct Step {
        const char* change;
        std::function<void(ProtocolData&)> apply;
    };
    const Step steps[] = {
        {"none", [](ProtocolData&) {}},
        {"a tag's value", [](ProtocolData& d) { d.tags["a"].value = "7"; }},
        {"a number", [](ProtocolData& d) { d.customData["Port"] = 5433; }},
        {"an item deep in a list",
         [](ProtocolData& d) {
             Edit<QVariantList>(d.customData["Configs"], [](QVariantList& configs) {
                 QVariantMap first = configs[0].toMap();
                 QVariantList items = first["reportItems"].toList();
                 items[49] = QVariantMap{{"tag", "t49"}, {"enabled", true}, {"observation", "hot"}};
                 first["reportItems"] = items;
                 configs[0] = first;
             });
         }},
        {"an equal list built anew",
         [](ProtocolData& d) {
             QVariantList fresh;
             for (const QVariant& config : d.customData["Configs"].toList())
                 fresh << config;
             d.customData["Configs"] = fresh;
         }},
        {"more maps in the list",
         [](ProtocolData& d) {
             QVariantList configs = d.customData["Configs"].toList();
             for (int i = 1; i < 6; ++i)
                 configs << QVariantMap{{"reportName", QString::number(i)}, {"reportItems", Items(20)}, {"n", 0.0}};
             d.customData["Configs"] = configs;
         }},
        {"one map of a list rebuilt whole", [](ProtocolData& d) { ChangeRebuilt(d, 3, [](QVariantMap& m) { m["days"] = 30; }); }},
        {"an equal list rebuilt whole", [](ProtocolData& d) { d.customData["Configs"] = Rebuilt(d.customData["Configs"]); }},
        {"a large integer set in a rebuilt list",
         [](ProtocolData& d) { ChangeRebuilt(d, 2, [](QVariantMap& m) { m["n"] = qlonglong(1000000000000000000); }); }},
        {"the same number as a double",
         [](ProtocolData& d) { ChangeRebuilt(d, 2, [](QVariantMap& m) { m["n"] = 1e18; }); }},
        {"zero turned minus zero", [](ProtocolData& d) { ChangeRebuilt(d, 4, [](QVariantMap& m) { m["n"] = -0.0; }); }},
        {"a flag turned a number",
         [](ProtocolData& d) {
             ChangeRebuilt(d, 1, [](QVariantMap& m) {
                 QVariantList items = m["reportItems"].toList();
                 QVariantMap item = items[0].toMap();
                 item["enabled"] = 1;
                 items[0] = item;
                 m["reportItems"] = items;
             });
         }},
        {"text that reads as a number", [](ProtocolData& d) { ChangeRebuilt(d, 5, [](QVariantMap& m) { m["reportName"] = 5; }); }},
        {"a member added to every map, as a shared account is",
         [](ProtocolData& d) {
             Edit<QVariantList>(d.customData["Configs"], [](QVariantList& configs) {
                 for (QVariant& config : configs)
                     Edit<QVariantMap>(config, [](QVariantMap& m) { m["email"] = "s@example.com"; });
             });
         }},
        {"a member removed from a map",
         [](ProtocolData& d) {
             Edit<QVariantList>(d.customData["Configs"], [](QVariantList& configs) {
                 Edit<QVariantMap>(configs[2], [](QVariantMap& m) { m.remove("email"); });
             });
         }},
        {"a rebuilt list shortened", [](ProtocolData& d) { d.customData["Configs"] = Rebuilt(d.customData["Configs"]).mid(0, 4); }},
        {"a map", [](ProtocolData& d) { Edit<QVariantMap>(d.customData["Account"], [](QVariantMap& m) { m["port"] = 465; }); }},
        {"a string list", [](ProtocolData& d) { Edit<QStringList>(d.customData["Names"], [](QStringList& l) { l << "z"; }); }},
        {"a list turned into text", [](ProtocolData& d) { d.customData["Names"] = "x,y"; }},
        {"a setting removed", [](ProtocolData& d) { d.customData.remove("Account"); }},
        {"a setting added", [](ProtocolData& d) { d.customData["Extra"] = QVariantList{1, 2}; }},
        {"the identifier", [](ProtocolData& d) { d.customData["id"] = "p-2"; }},
        {"the icon", [](ProtocolData& d) { d.icon = "q.png"; }},
        {"the type", [](ProtocolData& d) { d.type = ProtocolType::Mqtt; }},
        {"a tag's setting", [](ProtocolData& d) { d.tags["a"].customData["Address"] = 2; }},
        {"a tag's link", [](ProtocolData& d) { d.AddNewTagLinkToLinkList("b", TestSupport::MakeLink("Q", "r")); }},
        {"a link's script", [](ProtocolData& d) { d.tags["a"].links["Q::q"].scriptConfig["ScriptName"] = "s"; }},
        {"a tag added", [](ProtocolData& d) { d.AddNewTag(TestSupport::MakeTag("c", {{"Address", 3}})); }},
        {"a tag removed", [](ProtocolData& d) { d.RemoveTagFromListByName("a"); }},
        {"a tag without a name", [](ProtocolData& d) { d.AddNewTag(TestSupport::MakeTag("")); }},
    };
    // Types with display names, so that a change of type shows in the JSON.
    ProtocolIf::RegisterDriver<FakeProtocol>(ProtocolType::SqlDatabase, QStringLiteral("SQL Database"));
    ProtocolIf::RegisterDriver<FakeProtocol>(ProtocolType::Mqtt, QStringLiteral("MQTT"));
    ProtocolJsonCache cache;
    ProtocolData data = Protocol();
    for (const Step& step : steps) {
        step.apply(data);
        EXPECT_EQ(cache.ToJson(data), ProtocolManager::ProtocolDataToJson(data)) << "after a change of " << step.change;
    }

    // Another protocol under the name after the first was forgotten.
    cache.Forget("P");
    ProtocolData other = Protocol();
    other.customData["Port"] = 1;
    EXPECT_EQ(cache.ToJson(other), ProtocolManager::ProtocolDataToJson(other));
    EXPECT_EQ(cache.ToJson(data), ProtocolManager::ProtocolDataToJson(data));
}

}  // namespace
