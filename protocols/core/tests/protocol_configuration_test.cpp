#include "manager_fixture.h"
#include "tag_names.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Display names and factories the configuration needs; the instances they
// make are fake devices, which is all these tests create.
void RegisterConfigurationTypes()
{
    for (const auto& [type, name] :
         {std::pair{ProtocolType::ModbusTcpClient, QString("Modbus TCP Client")},
          std::pair{ProtocolType::MqttBroker, QString("MQTT Broker")}, std::pair{ProtocolType::Mqtt, QString("MQTT")}})
        ProtocolIf::RegisterDriver<FakeProtocol>(type, name);
}

QJsonObject Json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

class ConfigurationTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        RegisterConfigurationTypes();
        ManagerFixture::SetUp();
    }
};

TEST_F(ConfigurationTest, EntryReadsAndWritesBack)
{
    const QJsonObject entry = Json(R"({"Type":"Modbus TCP Client","Id":"a1","CustomData":{"Ip":"10.0.0.5"},
                                       "Icon":"","Tags":[],"Name":"ignored","Status":"ignored"})");
    ProtocolData data;
    ASSERT_FALSE(ProtocolManager::ParseProtocolJson("M", entry, data, {}).has_value());
    EXPECT_EQ(data.name, "M");
    EXPECT_EQ(data.type, ProtocolType::ModbusTcpClient);
    EXPECT_EQ(data.customData.value("id").toString(), "a1");
    EXPECT_EQ(data.customData.value("Ip").toString(), "10.0.0.5");
    EXPECT_TRUE(data.changed);
    EXPECT_FALSE(data.IsConnected());
    EXPECT_EQ(ProtocolManager::ProtocolDataToJson(data),
              Json(R"({"Type":"Modbus TCP Client","Id":"a1","CustomData":{"Ip":"10.0.0.5"},"Icon":"","Tags":[]})"));
}

TEST_F(ConfigurationTest, ReadingRules)
{
    struct Case {
        const char* entry;
        std::function<void(const ProtocolData&)> check;
    };
    const Case cases[] = {
        {R"({"Type":"modbus tcp client"})", [](const ProtocolData& d) { EXPECT_EQ(d.type, ProtocolType::ModbusTcpClient); }},
        {R"({"Type":"MODBUS_TCP_CLIENT"})",
         [](const ProtocolData& d) {
             EXPECT_EQ(ProtocolManager::ProtocolDataToJson(d).value("Id").toString(), "");
             EXPECT_TRUE(d.customData.contains("id"));
         }},
        {R"({"Type":"Modbus TCP Client","Id":"y","CustomData":{"id":"x"},"ConnectionData":{"Port":7}})",
         [](const ProtocolData& d) {
             EXPECT_EQ(d.customData.value("id").toString(), "x");
             EXPECT_EQ(d.customData.value("Port").toInt(), 7);
         }},
        {R"({"Type":"MQTT Broker","Tags":[{"Name":"t"}]})", [](const ProtocolData& d) { EXPECT_TRUE(d.tags.isEmpty()); }},
        {R"({"Type":"MQTT","Tags":[{"Name":"t","Links":[{"DestinationProtocol":"P","DestinationTag":"q","ScriptConfig":{"A":1}},
                                                      {"DestinationProtocol":"P","DestinationTag":"q"}]}, 5]})",
         [](const ProtocolData& d) {
             ASSERT_EQ(d.tags.size(), 2);  // the element 5 reads as a tag without a name
             EXPECT_TRUE(d.tags.contains(""));
             const auto links = d.tags.value("t").links;
             ASSERT_EQ(links.keys(), QList<QString>{"P::q"});
             EXPECT_TRUE(links.value("P::q").scriptConfig.isEmpty());  // the later link wins
         }},
        {R"({"Type":"MQTT","Icon":7,"CustomData":[1],"Tags":{"Name":"t"}})",
         [](const ProtocolData& d) {
             EXPECT_EQ(d.icon, "");
             EXPECT_EQ(d.customData.keys(), QList<QString>{"id"});
             EXPECT_TRUE(d.tags.isEmpty());
         }},
    };
    for (const Case& c : cases) {
        ProtocolData data;
        ASSERT_FALSE(ProtocolManager::ParseProtocolJson("N", Json(c.entry), data, {}).has_value()) << c.entry;
        c.check(data);
    }
}

TEST_F(ConfigurationTest, UnknownTypeIsRejectedWithReason)
{
    for (const auto& [entry, reason] :
         {std::pair{R"({"Type":"Teleporter"})", "protocol 'N' has unsupported type 'Teleporter'"},
          std::pair{R"({})", "protocol 'N' has unsupported type ''"},
          std::pair{R"({"Type":"Modbus"})", "protocol 'N' has unsupported type 'Modbus'"}}) {
        ProtocolData data;
        EXPECT_EQ(ProtocolManager::ParseProtocolJson("N", Json(entry), data, {}).value_or(""), reason);
    }
}

TEST_F(ConfigurationTest, StagingDropsLinksToBrokersOfTheSameObject)
{
    const QJsonObject protocols = Json(R"({
        "B": {"Type":"mqtt broker"},
        "Client": {"Type":"MQTT","Icon":"i","Tags":[{"Name":"t","Links":[
            {"DestinationProtocol":"B","DestinationTag":"q"},{"DestinationProtocol":"C","DestinationTag":"q"}]}]}})");
    StagedConfiguration staged;
    ASSERT_FALSE(ProtocolManager::StageJsonConfig(protocols, staged).has_value());
    ASSERT_EQ(staged.protocols.size(), 2);
    EXPECT_EQ(staged.protocols[1].name, "Client");
    EXPECT_EQ(staged.protocols[1].tags.value("t").links.keys(), QList<QString>{"C::q"});
    // Staged as the device will hold it: with the device's own icon.
    EXPECT_EQ(staged.summaries.value("Client").toMap(),
              (QVariantMap{{"type", "MQTT"}, {"icon", "qrc:/images/images/fake_device.png"}}));

    ProtocolData direct;
    ProtocolManager::ParseProtocolJson("Client", protocols.value("Client").toObject(), direct, {});
    EXPECT_EQ(direct.tags.value("t").links.size(), 2);
}

TEST_F(ConfigurationTest, ReplaceAnswersUnchangedAppliedOrRejected)
{
    const QJsonObject first = Json(R"({
        "A": {"Type":"Fake Device","Tags":[{"Name":"x","Links":[{"DestinationProtocol":"B","DestinationTag":"y"}]}]},
        "B": {"Type":"fake device","Tags":[{"Name":"y"}]}})");
    ReplaceResult applied = manager->ReplaceConfiguration(first);
    ASSERT_EQ(applied.outcome, ReplaceResult::Applied);
    EXPECT_EQ(manager->GetProtocolCount(), 2);
    EXPECT_EQ(applied.summaries.value("A").toMap().value("type").toString(), "Fake Device");

    const QJsonObject running = manager->GetJsonConfig();
    FakeProtocol::ClearJournal();
    EXPECT_EQ(manager->ReplaceConfiguration(running).outcome, ReplaceResult::Unchanged);
    // The same entries without the defaults the devices filled in.
    EXPECT_EQ(manager->ReplaceConfiguration(first).outcome, ReplaceResult::Unchanged);
    EXPECT_EQ(FakeProtocol::CountEvents("A", "destroyed"), 0);

    QJsonObject edited = running;
    QJsonObject entry = edited.value("B").toObject();
    QJsonObject settings = entry.value("CustomData").toObject();
    settings.insert("Port", 9);
    entry.insert("CustomData", settings);
    edited.insert("B", entry);
    // Only the protocol that changed is made again; the other keeps running.
    const std::shared_ptr<ProtocolIf> unchangedA = manager->Instances().value("A");
    const std::weak_ptr<ProtocolIf> changedB = manager->Instances().value("B");
    EXPECT_EQ(manager->ReplaceConfiguration(edited).outcome, ReplaceResult::Applied);
    EXPECT_EQ(manager->Instances().value("A"), unchangedA);
    EXPECT_TRUE(changedB.expired());
    EXPECT_EQ(FakeProtocol::CountEvents("A", "destroyed"), 0);
    EXPECT_EQ(FakeProtocol::CountEvents("B", "destroyed"), 1);
    EXPECT_EQ(manager->GetJsonConfig(), edited);

    QJsonObject bad = edited;
    bad.insert("Z", Json(R"({"Type":"Teleporter"})"));
    const ReplaceResult rejected = manager->ReplaceConfiguration(bad);
    EXPECT_EQ(rejected.outcome, ReplaceResult::Rejected);
    EXPECT_EQ(rejected.message, "protocol 'Z' has unsupported type 'Teleporter'");
    EXPECT_TRUE(rejected.summaries.isEmpty());
    EXPECT_EQ(manager->GetJsonConfig(), edited);
}

// A replacement stages again only entries whose text changed; an entry whose
// text did not still sees the brokers beside it, and the live set, which its
// drivers may have changed, is read every time.
TEST_F(ConfigurationTest, ReplacingAgainSeesNewBrokersAndWhatDriversChanged)
{
    const QJsonObject client = Json(R"({"Type":"Fake Device","Tags":[{"Name":"t","Links":[
        {"DestinationProtocol":"B","DestinationTag":"q"},{"DestinationProtocol":"C","DestinationTag":"q"}]}]})");
    const auto linksOfClient = [&] { return Snapshot("Client").tags.value("t").links.keys(); };
    QJsonObject protocols{{"B", Json(R"({"Type":"Fake Device"})")}, {"Client", client}};
    ASSERT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Applied);
    EXPECT_EQ(linksOfClient(), (QList<QString>{"B::q", "C::q"}));
    EXPECT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Unchanged);

    protocols.insert("B", Json(R"({"Type":"MQTT Broker"})"));
    ASSERT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Applied);
    EXPECT_EQ(linksOfClient(), QList<QString>{"C::q"});

    // The client changes its own data, as drivers do while they run.
    protocols.remove("B");
    ASSERT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Applied);
    EXPECT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Unchanged);
    ProtocolData drifted = Snapshot("Client");
    drifted.customData.insert("Port", "1884");
    drifted.changed = true;
    manager->Instances().value("Client")->SetProtocolData(drifted).waitForFinished();
    ASSERT_EQ(Snapshot("Client").customData.value("Port"), "1884");
    EXPECT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Applied);
    EXPECT_FALSE(Snapshot("Client").customData.contains("Port"));
    EXPECT_EQ(manager->ReplaceConfiguration(protocols).outcome, ReplaceResult::Unchanged);
}

TEST_F(ConfigurationTest, SetJsonConfigAddsOrRejectsWhole)
{
    Create(FakeData("Keep"));
    EXPECT_TRUE(manager->SetJsonConfig(Json(R"({"N":{"Type":"Fake Device"},"Z":{"Type":"nope"}})")).isEmpty());
    EXPECT_EQ(manager->GetProtocolCount(), 1);
    EXPECT_EQ(LogCapture::CountWarningsContaining("Configuration rejected: \"protocol 'Z' has unsupported type 'nope'\""), 1);

    const QVariantMap summaries = manager->SetJsonConfig(Json(R"({"N":{"Type":"Fake Device","Icon":"i"}})"));
    EXPECT_EQ(summaries.keys(), QList<QString>{"N"});
    EXPECT_EQ(manager->GetProtocolCount(), 2);
    EXPECT_FALSE(Snapshot("N").IsConnected());
}

namespace {

// An entry of many nested fields, with text edits that each change one.
constexpr const char* kNestedEntry = R"({"Type":"Fake Device","Id":"%1","CustomData":{"Password":"s1","Port":502},
    "Tags":[{"Name":"a","CustomData":{"Address":1,"Scale":{"Factor":2}},
             "Links":[{"DestinationProtocol":"P00","DestinationTag":"a","ScriptConfig":{"Expr":"x"}}]},
            {"Name":"b","CustomData":{"Address":2}}]})";

QString ProtocolName(int n)
{
    return QStringLiteral("P%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Enough protocols for their staging to be shared among threads.
QJsonObject NestedSet(int count, const QString& edited = {}, const QString& from = {}, const QString& to = {})
{
    QJsonObject protocols;
    for (int n = 0; n < count; ++n) {
        QString text = QString::fromLatin1(kNestedEntry).arg(QStringLiteral("id-%1").arg(n));
        if (ProtocolName(n) == edited) {
            EXPECT_TRUE(text.contains(from)) << from.toStdString();
            text.replace(from, to);
        }
        protocols.insert(ProtocolName(n), QJsonDocument::fromJson(text.toUtf8()).object());
    }
    return protocols;
}

}  // namespace

// Each entry of a large set is staged on its own and known again by what it
// staged last: one field changed anywhere in one entry makes that protocol,
// and only it, anew, and every protocol runs its own entry.
TEST_F(ConfigurationTest, AnyOneFieldChangedInALargeSetMakesOnlyItsProtocolAnew)
{
    constexpr int kCount = 40;
    const QString target = ProtocolName(17);
    const QJsonObject original = NestedSet(kCount);
    ASSERT_EQ(manager->ReplaceConfiguration(original).outcome, ReplaceResult::Applied);
    const QJsonObject running = manager->GetJsonConfig();
    for (int n = 0; n < kCount; ++n)
        ASSERT_EQ(running.value(ProtocolName(n)).toObject().value("Id").toString(), QStringLiteral("id-%1").arg(n));

    const std::pair<const char*, const char*> edits[] = {
        {R"("Password":"s1")", R"("Password":"s2")"},
        {R"("Port":502)", R"("Port":503)"},
        {R"("Factor":2)", R"("Factor":3)"},
        {R"({"Name":"b")", R"({"Name":"c")"},
        {R"("DestinationTag":"a")", R"("DestinationTag":"b")"},
        {R"("DestinationProtocol":"P00")", R"("DestinationProtocol":"P01")"},
        {R"("Expr":"x")", R"("Expr":"y")"},
        {R"("Address":2})", R"("Address":2,"Kind":true})"},
        {R"(,
            {"Name":"b","CustomData":{"Address":2}})", ""},
    };
    for (const auto& [from, to] : edits) {
        SCOPED_TRACE(from);
        FakeProtocol::ClearJournal();
        const QJsonObject edited = NestedSet(kCount, target, from, to);
        ASSERT_EQ(manager->ReplaceConfiguration(edited).outcome, ReplaceResult::Applied);
        const QJsonObject now = manager->GetJsonConfig();
        for (int n = 0; n < kCount; ++n) {
            const QString name = ProtocolName(n);
            EXPECT_EQ(FakeProtocol::CountEvents(name, "destroyed"), name == target ? 1 : 0) << name.toStdString();
            EXPECT_EQ(now.value(name) == running.value(name), name != target) << name.toStdString();
            EXPECT_EQ(now.value(name).toObject().value("Id").toString(), QStringLiteral("id-%1").arg(n));
        }
        EXPECT_EQ(manager->ReplaceConfiguration(edited).outcome, ReplaceResult::Unchanged);
        ASSERT_EQ(manager->ReplaceConfiguration(original).outcome, ReplaceResult::Applied);
        EXPECT_EQ(manager->GetJsonConfig(), running);
    }
}

// Faults in several entries of a large set: the one told is the first in the
// set's order, whichever is found first.
TEST_F(ConfigurationTest, TheFirstFaultOfALargeSetIsTheOneTold)
{
    QJsonObject types = NestedSet(40);
    types.insert(ProtocolName(5), Json(R"({"Type":"Nope5"})"));
    types.insert(ProtocolName(31), Json(R"({"Type":"Nope31"})"));
    EXPECT_EQ(manager->ReplaceConfiguration(types).message, "protocol 'P05' has unsupported type 'Nope5'");

    QJsonObject tags = NestedSet(40);
    tags.insert(ProtocolName(7), Json(R"({"Type":"Fake Device","Tags":[{"Name":"t"},{"Name":""}]})"));
    tags.insert(ProtocolName(33), Json(R"({"Type":"Fake Device","Tags":[{"Name":"t"},{"Name":"t"}]})"));
    EXPECT_EQ(UnnamedOrRepeatedTag(tags).value_or(""), "a tag of protocol 'P07' has no name");
    tags.remove(ProtocolName(7));
    EXPECT_EQ(UnnamedOrRepeatedTag(tags).value_or(""), "tag 't' of protocol 'P33' is named more than once");
    EXPECT_EQ(manager->GetProtocolCount(), 0);
}
