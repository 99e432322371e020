// The editor's working copy: link keys, loading, links both ways, renames
// and removals followed through every loaded protocol, names a key cannot
// carry, and the commit payload it hands on.
#include "models/tags_links_model.h"
#include "models/tags_links_rules.h"

#include <QTest>

namespace {

using Snapshot = TagsLinkModel::ProtocolSnapshot;

Snapshot Protocol(const QStringList& tags, const QString& type = "Modbus TCP Server")
{
    Snapshot snapshot;
    snapshot.type = type;
    snapshot.tags = tags;
    return snapshot;
}

// Q.q links to P.A with a script; P.A links to Q.q.
TagsLinkModel Loaded()
{
    TagsLinkModel model;
    model.initialize({"Q", "P", "P"});
    Snapshot p = Protocol({"A", "c"});
    p.forwardLinks.insert(TagsLinkModel::buildKey("A", "Q", "q"), TagsLinks::MakeLink("Q", "q"));
    Snapshot q = Protocol({"q"}, "MQTT");
    q.forwardLinks.insert(TagsLinkModel::buildKey("q", "P", "A"), TagsLinks::MakeLink("P", "A", {{"ScriptPath", "/s"}}));
    model.setLoadedProtocolData("Q", q);
    model.setLoadedProtocolData("P", p);
    return model;
}

QVariantMap Element(const TagsLinkModel& model, const QString& protocol)
{
    for (const QVariant& element : model.buildCommitPayload()) {
        if (element.toMap().value("protocol") == protocol)
            return element.toMap();
    }
    return {};
}

QVariantList Renames(const TagsLinkModel& model, const QString& protocol)
{
    return Element(model, protocol).value("renamedTags").toList();
}

QVariantMap Rename(const QString& from, const QString& to)
{
    return {{"from", from}, {"to", to}};
}

}  // namespace

class TagsLinkModelTest : public QObject {
    Q_OBJECT

private slots:
    void Keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("three parts") << "a::P::T" << true << QStringList{"a", "P", "T"};
        QTest::newRow("tag holding ::") << "a::P::x::y" << true << QStringList{"a", "P", "x::y"};
        QTest::newRow("two parts") << "a::P" << false << QStringList{"", "", ""};
        QTest::newRow("empty middle") << "a::::T" << false << QStringList{"a", "", "T"};
        QTest::newRow("empty tag") << "a::P::" << false << QStringList{"a", "P", ""};
        QTest::newRow("percent kept") << "%1::%2::%3" << true << QStringList{"%1", "%2", "%3"};
    }

    void Keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, parses);
        QFETCH(QStringList, parts);
        QString source, protocol, tag;
        QCOMPARE(TagsLinkModel::parseKey(key, source, protocol, tag), parses);
        QCOMPARE(QStringList({source, protocol, tag}), parts);
        if (parses)
            QCOMPARE(TagsLinkModel::buildKey(source, protocol, tag), key);
    }

    void LoadingKeepsOnlyListedProtocolsAndCompletesTagSettings()
    {
        TagsLinkModel model;
        model.initialize({"P"});
        Snapshot p = Protocol({"b", "a", "b"});
        p.tagConfigs.insert("a", {{"Unit", "V"}});
        p.renamedTags.insert("x", "y");
        model.setLoadedProtocolData("Other", p);
        model.setLoadedProtocolData("P", p);
        QVERIFY(!model.isLoaded("Other"));
        QCOMPARE(model.tagsForProtocol("P"), QStringList({"a", "b"}));
        QCOMPARE(model.tagConfig("P", "a").value("Unit").toString(), QString("V"));
        QCOMPARE(Element(model, "P").value("workingTagConfigs").toList().at(1).toMap(),
                 QVariantMap({{"tag", "b"}, {"customData", QVariantMap()}}));
        QVERIFY(Renames(model, "P").isEmpty());
    }

    void LinkChecks_data()
    {
        QTest::addColumn<QStringList>("link");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("to itself") << QStringList{"P", "A", "P", "A"} << false;
        QTest::newRow("to another tag of the same protocol") << QStringList{"P", "A", "P", "c"} << true;
        QTest::newRow("to an unloaded protocol") << QStringList{"P", "A", "R", "r"} << false;
        QTest::newRow("from a missing tag") << QStringList{"P", "zz", "Q", "q"} << false;
        QTest::newRow("to a missing tag") << QStringList{"P", "A", "Q", "zz"} << false;
    }

    void LinkChecks()
    {
        QFETCH(QStringList, link);
        QFETCH(bool, accepted);
        TagsLinkModel model = Loaded();
        QCOMPARE(model.setLink(link[0], link[1], link[2], link[3], true), accepted);
        QCOMPARE(model.hasForwardLink(link[0], link[1], link[2], link[3]), accepted);
    }

    void LinksBothWays()
    {
        TagsLinkModel model = Loaded();
        // Linking again keeps the script; unlinking one way keeps the other.
        QVERIFY(model.setLink("Q", "q", "P", "A", true));
        QCOMPARE(model.forwardLink("Q", "q", "P", "A").scriptConfig.value("ScriptPath").toString(), QString("/s"));
        QVERIFY(model.setLink("P", "A", "Q", "q", false));
        QVERIFY(!model.hasForwardLink("P", "A", "Q", "q"));
        QVERIFY(model.hasForwardLink("Q", "q", "P", "A"));
        // Two-way keeps the script the link back had; one-way drops the link
        // back and leaves the forward link.
        QVERIFY(model.setBidirectional("P", "A", "Q", "q", true));
        QCOMPARE(model.forwardLink("Q", "q", "P", "A").scriptConfig.value("ScriptPath").toString(), QString("/s"));
        QVERIFY(model.setBidirectional("P", "c", "Q", "q", false));
        QVERIFY(model.hasForwardLink("P", "c", "Q", "q"));
        QVERIFY(model.setForwardLinkScriptConfig("P", "c", "Q", "q", {{"ScriptPath", "/t"}}));
        QVERIFY(!model.setForwardLinkScriptConfig("Q", "q", "P", "c", {}));
        QCOMPARE(model.forwardLinksBySourceTag("P").value("c").first().scriptConfig.value("ScriptPath").toString(),
                 QString("/t"));
        // One entry in each protocol's element for the two halves.
        QCOMPARE(Element(model, "P").value("workingLinks").toList().size(), 2);
        QCOMPARE(Element(model, "Q").value("workingLinks").toList().size(), 1);
    }

    void RenameRecord_data()
    {
        QTest::addColumn<QStringList>("steps");  // "from>to", "+new", "-removed"
        QTest::addColumn<QVariantList>("renamed");
        QTest::newRow("successive renames collapse") << QStringList{"A>B", "B>C"} << QVariantList{Rename("A", "C")};
        QTest::newRow("renamed back") << QStringList{"A>B", "B>A"} << QVariantList{};
        QTest::newRow("created and renamed") << QStringList{"+n", "n>m"} << QVariantList{};
        QTest::newRow("removed after a rename") << QStringList{"A>B", "-B"} << QVariantList{};
        // A new tag under the loaded tag's name is another tag: its renames
        // and removal leave the loaded tag's entry alone.
        QTest::newRow("new tag under a renamed-away name renamed")
            << QStringList{"A>B", "+A", "A>C"} << QVariantList{Rename("A", "B")};
        QTest::newRow("new tag under a renamed-away name removed")
            << QStringList{"A>B", "+A", "-A"} << QVariantList{Rename("A", "B")};
        QTest::newRow("renamed onto a removed tag's name")
            << QStringList{"-c", "A>c", "c>D"} << QVariantList{Rename("A", "D")};
    }

    void RenameRecord()
    {
        QFETCH(QStringList, steps);
        QFETCH(QVariantList, renamed);
        TagsLinkModel model = Loaded();
        QString error;
        for (const QString& step : steps) {
            if (step.startsWith('+'))
                QVERIFY(model.upsertTag("P", "", step.mid(1), {}, error));
            else if (step.startsWith('-'))
                QVERIFY(model.removeTag("P", step.mid(1)));
            else
                QVERIFY2(model.upsertTag("P", step.section('>', 0, 0), step.section('>', 1), {}, error),
                         qPrintable(error));
        }
        QCOMPARE(Renames(model, "P"), renamed);
    }

    void RenameMovesAndRepointsLinks()
    {
        TagsLinkModel model = Loaded();
        QString error;
        QVERIFY(model.upsertTag("P", "A", "B", {{"Unit", "V"}}, error));
        QVERIFY(model.hasForwardLink("P", "B", "Q", "q"));
        QVERIFY(!model.hasForwardLink("P", "A", "Q", "q"));
        const ProtocolTagLink back = model.forwardLink("Q", "q", "P", "B");
        QCOMPARE(back.linkName, QString("P::B"));
        QCOMPARE(back.scriptConfig.value("ScriptPath").toString(), QString("/s"));
        const QVariantMap p = Element(model, "P");
        QCOMPARE(p.value("originalTags").toStringList(), QStringList({"A", "c"}));
        QCOMPARE(p.value("workingTags").toStringList(), QStringList({"B", "c"}));
        QCOMPARE(p.value("workingLinks").toList().first().toMap().value("srcTag").toString(), QString("B"));
        QCOMPARE(model.tagConfig("P", "B"), QVariantMap({{"Unit", "V"}}));
    }

    void UpsertRefusals_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("not loaded") << "R" << "" << "n" << "Protocol is not loaded.";
        QTest::newRow("no name") << "P" << "A" << "" << "Tag name is required.";
        QTest::newRow("missing original, name taken") << "P" << "zz" << "c" << "Selected tag does not exist.";
        QTest::newRow("name taken") << "P" << "A" << "c" << "Tag name already exists.";
        QTest::newRow("new name with ::") << "P" << "" << "a::b" << "Tag names cannot contain '::'.";
        QTest::newRow("rename to ::") << "P" << "A" << "x::y" << "Tag names cannot contain '::'.";
        QTest::newRow("too long") << "P" << "" << QString(129, 'n') << "Tag names cannot be longer than 128 characters.";
        QTest::newRow("control character") << "P" << "" << "a\nb" << "Tag names cannot contain control characters.";
    }

    void UpsertRefusals()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, original);
        QFETCH(QString, name);
        QFETCH(QString, error);
        TagsLinkModel model = Loaded();
        const QVariantList before = model.buildCommitPayload();
        QString said;
        QVERIFY(!model.upsertTag(protocol, original, name, {{"k", 1}}, said));
        QCOMPARE(said, error);
        QCOMPARE(model.buildCommitPayload(), before);
        if (protocol == "P" && original.isEmpty())
            QVERIFY(!model.addTag("P", name));
    }

    void StoredNamesWithSeparatorStillLoadAndEdit()
    {
        TagsLinkModel model;
        model.initialize({"P", "X::Y"});
        model.setLoadedProtocolData("P", Protocol({"s::t", "u"}));
        model.setLoadedProtocolData("X::Y", Protocol({"v"}));
        QCOMPARE(model.tagsForProtocol("P"), QStringList({"s::t", "u"}));
        QString error;
        QVERIFY(model.upsertTag("P", "s::t", "s::t", {{"k", 1}}, error));
        // A link from "s::t", or to protocol "X::Y", would come back from its
        // key under other names.
        QVERIFY(!model.setLink("P", "s::t", "X::Y", "v", true));
        QVERIFY(!model.setLink("P", "u", "X::Y", "v", true));
        QVERIFY(!model.setBidirectional("X::Y", "v", "P", "u", true));
        QVERIFY(model.setLink("X::Y", "v", "P", "s::t", true));
        QCOMPARE(Element(model, "X::Y").value("workingLinks").toList().first().toMap().value("dstTag").toString(),
                 QString("s::t"));
    }

    void RemovalTakesTheTagsLinksEverywhere()
    {
        TagsLinkModel model = Loaded();
        QString error;
        QVERIFY(model.upsertTag("P", "A", "B", {}, error));
        QVERIFY(model.removeTag("P", "B"));
        QVERIFY(!model.removeTag("P", "B"));
        QVERIFY(model.forwardLinksBySourceTag("P").isEmpty());
        QVERIFY(model.forwardLinksBySourceTag("Q").isEmpty());
        const QVariantMap p = Element(model, "P");
        QCOMPARE(p.value("workingTags").toStringList(), QStringList({"c"}));
        QVERIFY(p.value("renamedTags").toList().isEmpty());
    }

    void PayloadOfAnUneditedSession()
    {
        QVERIFY(TagsLinkModel().buildCommitPayload().isEmpty());
        TagsLinkModel model = Loaded();
        QVERIFY(model.SetProtocolCustomValue("Q", "Unit", "x"));
        QVERIFY(model.SetProtocolCustomValue("Q", "Unit", QVariant()));
        QVERIFY(!model.SetProtocolCustomValue("Q", "", 1));
        const QVariantList payload = model.buildCommitPayload();
        QCOMPARE(payload.size(), 2);
        const QVariantMap p = payload.first().toMap();
        QCOMPARE(p.value("protocol").toString(), QString("P"));
        QCOMPARE(p.keys().size(), 8);
        QCOMPARE(p.value("originalTags"), p.value("workingTags"));
        QCOMPARE(p.value("originalProtocolCustomData"), p.value("workingProtocolCustomData"));
        QVERIFY(model.buildCommitPayload() == payload);
    }

    void DashboardProtocolIsTheFirstMqttSwitchedOn()
    {
        TagsLinkModel model;
        model.initialize({"b", "a", "broker"});
        for (const QString& name : {"b", "a"}) {
            model.setLoadedProtocolData(name, Protocol({}, " mqtt "));
            QVERIFY(model.SetProtocolCustomValue(name, "MqttDashboardEnabled", "true"));
        }
        model.setLoadedProtocolData("broker", Protocol({}, "MQTT Broker"));
        QVERIFY(model.SetProtocolCustomValue("broker", "MqttDashboardEnabled", true));
        QCOMPARE(model.MqttDashboardEnabledProtocol(), QString("a"));
    }
};

QTEST_GUILESS_MAIN(TagsLinkModelTest)
#include "tags_links_model_test.moc"
