// The workspace summary built from protocol snapshots: endpoints, tag
// addresses, and how links pair into two-way mappings.
#include "connections/past_action_claim.h"
#include "connections/workspace_summary.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

ProtocolData Protocol(const QString& name, const QMap<QString, QVariant>& settings = {})
{
    ProtocolData data;
    data.name = name;
    data.type = ProtocolType::ModbusTcpServer;
    data.customData = settings;
    return data;
}

void Link(ProtocolData& from, const QString& tag, const QString& toProtocol, const QString& toTag,
          const QMap<QString, QVariant>& script = {})
{
    if (!from.tags.contains(tag)) {
        ProtocolTag added;
        added.name = tag;
        from.AddNewTag(added);
    }
    ProtocolTagLink link;
    link.destinationProtocol = toProtocol;
    link.destinationTag = toTag;
    link.linkName = ProtocolTagLink::MakeLinkName(toProtocol, toTag);
    link.scriptConfig = script;
    from.tags[tag].links.insert(link.linkName, link);
}

QString Named(ProtocolType type)
{
    return type == ProtocolType::ModbusTcpServer ? QStringLiteral("Modbus TCP Server") : QString();
}

// The summary built the plain way, text keys and look-ups by name, to hold the
// builder's answer against.
QVariantMap PlainSummary(const QMap<QString, ProtocolData>& protocols)
{
    QVariantList connections;
    QList<QStringList> links;
    QSet<QStringList> directions;
    for (const ProtocolData& protocol : protocols) {
        QVariantList tags;
        for (const ProtocolTag& tag : protocol.tags) {
            tags << QVariantMap{{"name", tag.name},
                                {"address", WorkspaceSummary::DescribeTagAddress(tag.name, tag.customData)},
                                {"hasScript", !tag.customData.value("ScriptConfig").toMap().isEmpty()}};
            for (const ProtocolTagLink& link : tag.links) {
                if (link.destinationProtocol.isEmpty() || link.destinationTag.isEmpty())
                    continue;
                const QStringList own{protocol.name, tag.name, link.destinationProtocol, link.destinationTag,
                                      link.scriptConfig.isEmpty() ? "" : "script"};
                links << own;
                directions << own.mid(0, 4);
            }
        }
        connections << QVariantMap{{"name", protocol.name},
                                   {"type", Named(protocol.type)},
                                   {"endpoint", WorkspaceSummary::DescribeEndpoint(protocol.customData)},
                                   {"tags", tags}};
    }
    QVariantList mappings;
    QHash<QStringList, int> opened;
    int next = 1;
    for (const QStringList& link : links) {
        const QStringList own = link.mid(0, 4);
        const QStringList reverse = link.mid(2, 2) + link.mid(0, 2);
        int pairId = 0;
        const bool closes = opened.contains(reverse);
        if (closes)
            pairId = opened[reverse];
        else if (reverse != own && directions.contains(reverse))
            opened[own] = pairId = next++;
        mappings << QVariantMap{{"fromConnection", link[0]}, {"fromTag", link[1]}, {"toConnection", link[2]},
                                {"toTag", link[3]}, {"pairId", pairId}, {"reverse", closes},
                                {"hasScript", !link[4].isEmpty()},
                                {"targetMissing", !protocols.value(link[2]).tags.contains(link[3])}};
    }
    return {{"connections", connections}, {"mappings", mappings}};
}

// "from.tag>to.tag pairId reverse missing" per mapping.
QStringList Mappings(const QVariantMap& summary)
{
    QStringList lines;
    for (const QVariant& entry : summary.value("mappings").toList()) {
        const QVariantMap m = entry.toMap();
        lines << QStringLiteral("%1.%2>%3.%4 %5%6%7")
                     .arg(m["fromConnection"].toString(), m["fromTag"].toString(), m["toConnection"].toString(),
                          m["toTag"].toString(), m["pairId"].toString(), m["reverse"].toBool() ? " reverse" : "",
                          m["targetMissing"].toBool() ? " missing" : "");
    }
    return lines;
}

}  // namespace

class WorkspaceSummaryTest : public QObject {
    Q_OBJECT

private slots:
    void Empty()
    {
        const QVariantMap summary = WorkspaceSummary::Build({}, Named);
        QCOMPARE(summary, QVariantMap({{"connections", QVariantList()}, {"mappings", QVariantList()}}));
    }

    void LinksPairIntoTwoWayMappings()
    {
        ProtocolData a = Protocol("A");
        ProtocolData b = Protocol("B");
        ProtocolData c = Protocol("C");
        Link(a, "t1", "B", "t2");
        Link(b, "t2", "A", "t1", {{"Code", "x"}});
        Link(a, "t1", "C", "t3");
        Link(a, "t1", "A", "t1");
        Link(a, "t1", "Gone", "t");
        Link(a, "t1", "", "t");
        Link(c, "t3", "B", "nope");
        const QVariantMap summary = WorkspaceSummary::Build({{"A", a}, {"B", b}, {"C", c}}, Named);
        QCOMPARE(Mappings(summary), QStringList({"A.t1>A.t1 0", "A.t1>B.t2 1", "A.t1>C.t3 0",
                                                 "A.t1>Gone.t 0 missing", "B.t2>A.t1 1 reverse",
                                                 "C.t3>B.nope 0 missing"}));
        QVERIFY(summary["mappings"].toList().at(4).toMap()["hasScript"].toBool());
        QVERIFY(!summary["mappings"].toList().at(1).toMap()["hasScript"].toBool());
        QCOMPARE(summary["connections"].toList().at(0).toMap()["type"].toString(), QString("Modbus TCP Server"));
    }

    void TagsAreListedInCaseSensitiveOrderWithTheirAddresses()
    {
        ProtocolData p = Protocol("P", {{"Port", " 502 "}});
        const QList<QPair<QString, QMap<QString, QVariant>>> tags{
            {"b", {{"Address", 40001}, {"Variable", ""}}},
            {"B", {{"Assembly", "Input"}}},
            {"a", {{"Variable", "plant/level"}, {"ScriptConfig", QVariantMap{{"Code", "v"}}}}}};
        for (const auto& [name, settings] : tags) {
            ProtocolTag tag;
            tag.name = name;
            tag.customData = settings;
            p.AddNewTag(tag);
        }
        const QVariantMap connection = WorkspaceSummary::Build({{"P", p}}, Named)["connections"].toList()[0].toMap();
        QCOMPARE(connection["endpoint"].toString(), QString("502"));
        QStringList described;
        for (const QVariant& tag : connection["tags"].toList())
            described << tag.toMap()["name"].toString() + "=" + tag.toMap()["address"].toString() +
                             (tag.toMap()["hasScript"].toBool() ? " script" : "");
        QCOMPARE(described, QStringList({"B=Input offset 0", "a=plant/level script", "b=Address 40001"}));
        QCOMPARE(WorkspaceSummary::DescribeEndpoint({{"Ip", "192.168.0.10"}, {"Port", 502}}), QString("192.168.0.10:502"));
        QCOMPARE(WorkspaceSummary::DescribeEndpoint({{"Ip", "h"}}), QString("h"));
        QCOMPARE(WorkspaceSummary::DescribeTagAddress("plain", {}), QString("plain"));
    }

    // Random workspaces with two-way, self, duplicate-name and dangling links,
    // and every kind of tag address.
    void MatchesThePlainBuildOnRandomWorkspaces()
    {
        const QStringList names{"A", "B", "b", "C", "Gone", ""};
        const QStringList tagNames{"t", "T", "u", "v", "nope", ""};
        const QList<QMap<QString, QVariant>> settings{
            {}, {{"Address", 7}}, {{"Assembly", "In"}, {"Offset", 3}}, {{"Variable", "x/y"}},
            {{"Variable", ""}, {"Assembly", "Out"}}, {{"ScriptConfig", QVariantMap{{"Code", "v"}}}}};
        for (quint32 seed = 1; seed <= 20; ++seed) {
            QRandomGenerator random(seed);
            QMap<QString, ProtocolData> protocols;
            for (const QString& name : names.mid(0, 4)) {
                if (random.bounded(4) == 0)
                    continue;
                ProtocolData data = Protocol(name, {{"Ip", random.bounded(2) ? "10.0.0.1" : ""}, {"Port", 502}});
                for (const QString& tag : tagNames.mid(0, 4)) {
                    ProtocolTag added;
                    added.name = tag;
                    added.customData = settings[random.bounded(settings.size())];
                    data.AddNewTag(added);
                }
                for (int l = 0; l < 12; ++l) {
                    Link(data, tagNames[random.bounded(4)], names[random.bounded(names.size())],
                         tagNames[random.bounded(tagNames.size())],
                         random.bounded(3) ? QMap<QString, QVariant>() : QMap<QString, QVariant>{{"Code", "x"}});
                }
                protocols.insert(name, data);
            }
            QCOMPARE(WorkspaceSummary::Build(protocols, Named), PlainSummary(protocols));
        }
    }

    // What a status line said of a past action holds until another client
    // undoes it: a deleted connection or removed tag made again, an added
    // mapping removed.
    void APastActionHoldsUntilUndone()
    {
        ProtocolData tank = Protocol("Tank");
        Link(tank, "level", "Spare", "in");
        const QMap<QString, ProtocolData> protocols{{"Tank", tank}, {"Spare", Protocol("Spare")}};
        const QVariantMap mapping{{"connection", "Tank"}, {"tag", "level"}, {"toConnection", "Spare"},
                                  {"toTag", "in"}};
        QVariantMap elsewhere = mapping;
        elsewhere.insert("toTag", "other");
        const auto claim = [](QVariantMap named, bool present) {
            named.insert("present", present);
            return named;
        };
        struct Case {
            const char* said;
            QVariantMap claim;
            bool holds;
        };
        for (const Case& check : {
                 Case{"deleted, still gone", claim({{"connection", "Gone"}}, false), true},
                 Case{"deleted, made again", claim({{"connection", "Spare"}}, false), false},
                 Case{"tag removed, still gone", claim({{"connection", "Tank"}, {"tag", "flow"}}, false), true},
                 Case{"tag removed, made again", claim({{"connection", "Tank"}, {"tag", "level"}}, false), false},
                 Case{"tag removed, its connection gone", claim({{"connection", "Gone"}, {"tag", "level"}}, false),
                      true},
                 Case{"mapping added, still there", claim(mapping, true), true},
                 Case{"mapping removed, made again", claim(mapping, false), false},
                 Case{"mapping added, since moved to another tag", claim(elsewhere, true), false},
             }) {
            QVERIFY2(PastActionClaim::StillTrue(check.claim, protocols) == check.holds, check.said);
        }
    }
};

QTEST_GUILESS_MAIN(WorkspaceSummaryTest)
#include "workspace_summary_test.moc"
