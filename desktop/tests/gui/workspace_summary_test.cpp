// The workspace summary built from protocol snapshots: endpoints, tag
// addresses, and how links pair into two-way mappings.
#include "workspace_summary.h"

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
};

QTEST_GUILESS_MAIN(WorkspaceSummaryTest)
#include "workspace_summary_test.moc"
