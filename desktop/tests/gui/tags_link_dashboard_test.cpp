// The MQTT dashboard inside a links editor session, over an in-process
// runtime with real MQTT and SQL Database protocols (never connected): which
// protocol carries it, the rows and what each still needs, choosing tags and
// their history, and the checks and commit of saving.
#include "fake_protocol.h"
#include "tags_links_fixture.h"

#include <QTest>

#include <functional>

namespace {

const QVariantMap kMqttSettings{{"Ip", "127.0.0.1"}, {"Port", 1883}};

// "Sql" keeps the history; "F" is a plain device.
void AddHistoryPeers(const std::function<void(const ProtocolData&)>& add)
{
    add(ProtocolWithTags("Sql", ProtocolType::SqlDatabase, {"h1", "h2", "a::b"}));
    add(ProtocolWithTags("F", FakeProtocol::kType, {"f"}));
}

// One dashboard tag: its settings, and links to "Protocol.tag" targets.
struct DashboardTag {
    QString name;
    QVariantMap settings;
    QStringList links;
};

ProtocolData Mqtt(const QString& name, const QList<DashboardTag>& tags, const QVariantMap& extra = {})
{
    ProtocolData data = ProtocolWithTags(name, ProtocolType::Mqtt, {});
    data.customData = kMqttSettings;
    data.customData.insert(extra);
    for (const DashboardTag& entry : tags) {
        ProtocolTag& tag = data.tags[entry.name];
        tag.name = entry.name;
        tag.customData = entry.settings;
        for (const QString& target : entry.links) {
            const ProtocolTagLink link = TagsLinks::MakeLink(target.section('.', 0, 0), target.section('.', 1));
            tag.links.insert(link.linkName, link);
        }
    }
    return data;
}

QVariantMap Selected(const QString& topic, const QString& source = {})
{
    QVariantMap settings{{"Variable", topic}, {"DashboardMode", "Include"}};
    if (!source.isEmpty()) {
        settings.insert("DashboardHistoryProtocol", source.section("::", 0, 0));
        settings.insert("DashboardHistoryTag", source.section("::", 1));
    }
    return settings;
}

// A row as "tag|topic|kind|source|option values", "-" for an unselected row.
QStringList Rows(const QVariantMap& state)
{
    QStringList rows;
    for (const QVariant& item : state.value("dashboardTagRows").toList()) {
        const QVariantMap row = item.toMap();
        QStringList options;
        for (const QVariant& option : row.value("historyOptions").toList())
            options << option.toMap().value("value").toString();
        const QString kind = row.value("configurationKind").toString();
        // The flag and the text say the same as the kind.
        if (row.value("needsConfiguration").toBool() != !kind.isEmpty()
            || row.value("issue").toString().isEmpty() != kind.isEmpty())
            rows << "inconsistent " + row.value("tag").toString();
        rows << (row.value("selected").toBool()
                     ? QStringList{row.value("tag").toString(), row.value("topic").toString(), kind,
                                   row.value("historySource").toString(), options.join(',')}
                           .join('|')
                     : row.value("tag").toString() + "|" + row.value("topic").toString() + "|-");
    }
    return rows;
}

}  // namespace

Q_DECLARE_METATYPE(DashboardTag)

class TagsLinkDashboardTest : public QObject, TagsLinksFixture {
    Q_OBJECT

private:
    void Open(const QList<DashboardTag>& tags, const QVariantMap& extra = {{"MqttDashboardEnabled", true}})
    {
        AddHistoryPeers([this](const ProtocolData& data) { Add(data); });
        Add(Mqtt("Mqtt", tags, extra));
        QVERIFY(viewModel->tagsLinkOpen("Mqtt").value("ok").toBool());
    }

    QVariantMap TagSettings(const QString& tag) { return Read("Mqtt").tags.value(tag).customData; }

private slots:
    void init() { StartViewModel(); }

    void cleanup() { StopViewModel(); }

    void RowsSayWhatEachTagNeeds()
    {
        Open({
            {"a_plain", {{"Variable", "plant/a"}}, {"Sql.h1"}},
            {"b_nolink", Selected("request/x"), {"F.f"}},
            {"c_wildcard", Selected("plant/+/c", "Sql::h1"), {"Sql.h1"}},
            {"d_dup", Selected(" plant/dup ", "Sql::h1"), {"Sql.h1"}},
            {"e_dup", Selected("plant/dup"), {"Sql.h1"}},
            {"f_nosource", Selected("plant/f"), {"Sql.h2"}},
            {"g_unlinked", Selected("plant/g", "Sql::h2"), {"Sql.h1"}},
            {"h_ok", Selected("plant/h", "Sql::h2"), {"F.f", "Sql.h2", "Sql.h1"}},
            {"i_flagged", {{"SparkplugMetric", true}, {"Variable", "plant/i"}}, {}},
            {"j_hash", Selected("plant/#", "Sql::h1"), {"Sql.h1"}},
            {"k_response", Selected("response/k", "Sql::h1"), {"Sql.h1"}},
            {"l_ignored", {{"DashboardMode", "Ignore"}, {"Variable", "plant/l"}}, {"Sql.h1"}},
            {"m_case", {{"DashboardMode", "include"}, {"Variable", "plant/m"}}, {"Sql.h1"}},
        });
        const QVariantMap state = viewModel->tagsLinkState();
        QCOMPARE(state.value("mqttDashboardEnabledProtocol").toString(), QString("Mqtt"));
        QCOMPARE(Rows(state), QStringList({
                                  "a_plain|plant/a|-",
                                  "b_nolink|request/x|link||",
                                  "c_wildcard|plant/+/c|topic|Sql::h1|Sql::h1",
                                  "d_dup|plant/dup|topic|Sql::h1|Sql::h1",
                                  "e_dup|plant/dup|topic||Sql::h1",
                                  "f_nosource|plant/f|history||Sql::h2",
                                  "g_unlinked|plant/g|history||Sql::h1",
                                  "h_ok|plant/h||Sql::h2|Sql::h1,Sql::h2",
                                  "i_flagged|plant/i|-",
                                  "j_hash|plant/#|topic|Sql::h1|Sql::h1",
                                  "k_response|response/k|topic|Sql::h1|Sql::h1",
                                  "l_ignored|plant/l|-",
                                  "m_case|plant/m|-",
                              }));
        QCOMPARE(state.value("dashboardSelectedCount").toInt(), 9);
        QCOMPARE(state.value("dashboardIncompleteCount").toInt(), 8);
        QVERIFY(!state.value("dashboardCanSave").toBool());

        QMap<QString, QString> issues;
        for (const QVariant& row : state.value("dashboardTagRows").toList())
            issues.insert(row.toMap().value("tag").toString(), row.toMap().value("issue").toString());
        QCOMPARE(issues.value("b_nolink"), QString("Create a link from this MQTT tag to a SQL database tag."));
        QCOMPARE(issues.value("c_wildcard"), QString("Configure a concrete MQTT topic outside request/ and response/."));
        QCOMPARE(issues.value("d_dup"), QString("Configure a unique MQTT topic; another selected tag uses this topic."));
        QCOMPARE(issues.value("f_nosource"), QString("Select which linked SQL tag provides this trend's history."));
        const QVariantMap option = state.value("dashboardTagRows").toList().at(7).toMap().value("historyOptions").toList().first().toMap();
        QCOMPARE(option, QVariantMap({{"label", "Sql / h1"}, {"value", "Sql::h1"}}));
    }

    void SparkplugMetricsHaveNoRows_data()
    {
        QTest::addColumn<QVariant>("metric");
        QTest::addColumn<bool>("listed");
        QTest::newRow("true") << QVariant(true) << false;
        QTest::newRow("text true") << QVariant("TRUE") << false;
        QTest::newRow("number") << QVariant(1) << false;
        QTest::newRow("text false") << QVariant("False") << true;
        QTest::newRow("text 0") << QVariant("0") << true;
        QTest::newRow("empty text") << QVariant("") << true;
    }

    void SparkplugMetricsHaveNoRows()
    {
        QFETCH(QVariant, metric);
        QFETCH(bool, listed);
        Open({{"m", {{"SparkplugMetric", metric}, {"DashboardMode", "Include"}, {"Variable", "m"}}, {"Sql.h1"}}},
             {{"MqttDashboardEnabled", true}, {"SparkplugEnabled", "true"}});
        QVariantMap state = viewModel->tagsLinkState();
        QCOMPARE(Rows(state).size(), listed ? 1 : 0);
        QCOMPARE(state.value("dashboardSelectedCount").toInt(), listed ? 1 : 0);
        QCOMPARE(state.value("dashboardIncompleteCount").toInt(), listed ? 1 : 0);
        QVERIFY(!state.value("dashboardCanSave").toBool());
        state = viewModel->tagsLinkSetDashboardTagSelected("m", true);
        QCOMPARE(state.value("error").toString(),
                 listed ? QString() : QString("Sparkplug metrics cannot be selected as plain MQTT dashboard topics."));
    }

    void OneProtocolCarriesTheDashboard()
    {
        AddHistoryPeers([this](const ProtocolData& data) { Add(data); });
        Add(Mqtt("Mqtt", {{"t", {}, {}}}));
        Add(Mqtt("Mqtt2", {}));
        QVariantMap state = viewModel->tagsLinkOpen("Mqtt");
        QVERIFY(state.value("senderProtocolIsMqtt").toBool());
        QVERIFY(!state.value("senderMqttDashboardEnabled").toBool());
        const QList<QPair<QPair<QString, bool>, QString>> steps{
            {{"F", true}, "Dashboard generation is only available for MQTT protocols."},
            {{"Sql", false}, "Dashboard generation is only available for MQTT protocols."},
            {{"Nope", true}, "Protocol does not exist."},
            {{"", true}, "Protocol is required."},
            {{"Mqtt", true}, ""},
            {{"Mqtt", true}, ""},
            {{"Mqtt2", true}, "MQTT dashboard is already enabled on 'Mqtt'. Disable it there first."},
            {{"Mqtt2", false}, ""},
            {{"Mqtt", false}, ""},
            {{"Mqtt2", true}, ""},
        };
        for (const auto& [call, error] : steps) {
            state = viewModel->tagsLinkSetMqttDashboardEnabled(call.first, call.second);
            QCOMPARE(state.value("error").toString(), error);
        }
        QCOMPARE(state.value("mqttDashboardEnabledProtocol").toString(), QString("Mqtt2"));
        QVERIFY(!state.value("senderMqttDashboardEnabled").toBool());
        state = viewModel->tagsLinkSelectTagManagementProtocol("Mqtt2");
        QVERIFY(state.value("tagManagementMqttDashboardEnabled").toBool());
        QVERIFY(state.value("tagManagementProtocolIsMqtt").toBool());
        QVERIFY(!Read("Mqtt2").customData.contains("MqttDashboardEnabled"));

        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(Read("Mqtt2").customData.value("MqttDashboardEnabled"), QVariant(true));
        QCOMPARE(Read("Mqtt").customData.value("MqttDashboardEnabled"), QVariant(false));
    }

    void SelectingKeepsTheHistory()
    {
        Open({{"t", Selected("plant/t", "Sql::h1"), {"Sql.h1"}}, {"u", {{"Variable", "plant/u"}}, {"Sql.h2"}}});
        const QList<QPair<QVariantMap, QString>> refused{
            {viewModel->tagsLinkSetDashboardTagSelected("nope", true), "Dashboard tag does not exist."},
            {viewModel->tagsLinkSetDashboardTagSelected("h1", true), "Dashboard tag does not exist."},
            {viewModel->tagsLinkSetDashboardTagHistorySource("nope", "Sql::h1"), "Dashboard tag does not exist."},
        };
        for (const auto& [answer, error] : refused)
            QCOMPARE(answer.value("error").toString(), error);

        QVariantMap state = viewModel->tagsLinkSetDashboardTagSelected("t", false);
        QCOMPARE(Rows(state), QStringList({"t|plant/t|-", "u|plant/u|-"}));
        state = viewModel->tagsLinkSetDashboardTagSelected("t", true);
        QCOMPARE(Rows(state), QStringList({"t|plant/t||Sql::h1|Sql::h1", "u|plant/u|-"}));
        QVERIFY(state.value("dashboardCanSave").toBool());
        // Choosing a source selects the tag.
        state = viewModel->tagsLinkSetDashboardTagHistorySource("u", "Sql::h2");
        QCOMPARE(Rows(state), QStringList({"t|plant/t||Sql::h1|Sql::h1", "u|plant/u||Sql::h2|Sql::h2"}));
        QCOMPARE(state.value("dashboardSelectedCount").toInt(), 2);
        // Losing the link leaves the stored source without an option.
        viewModel->tagsLinkSelectSenderTag("u");
        viewModel->tagsLinkSelectDestinationProtocol("Sql");
        state = viewModel->tagsLinkSetLink("h2", false);
        QCOMPARE(Rows(state).last(), QString("u|plant/u|link||"));
        QVERIFY(!state.value("dashboardCanSave").toBool());

        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(TagSettings("u"), QVariantMap({{"Variable", "plant/u"}, {"DashboardMode", "Include"},
                                                {"DashboardHistoryProtocol", "Sql"}, {"DashboardHistoryTag", "h2"}}));
    }

    void HistorySources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sqlTag");
        const QString invalid = "Select a valid SQL history link.";
        const QString notLinked = "The selected SQL history link is no longer enabled.";
        QTest::newRow("starts with ::") << "::h1" << invalid << "";
        QTest::newRow("ends after ::") << "Sql::" << invalid << "";
        QTest::newRow("no ::") << "Sqlh1" << invalid << "";
        QTest::newRow("empty") << "" << invalid << "";
        QTest::newRow("linked, not SQL") << "F::f" << notLinked << "";
        QTest::newRow("SQL, not linked") << "Sql::h2" << notLinked << "";
        QTest::newRow("SQL tag that does not exist") << "Sql::h9" << notLinked << "";
        QTest::newRow("other case") << "sql::h1" << notLinked << "";
        QTest::newRow("linked SQL tag") << "Sql::h1" << "" << "h1";
        QTest::newRow("the rest after the first :: is the tag") << "Sql::a::b" << "" << "a::b";
    }

    void HistorySources()
    {
        QFETCH(QString, source);
        QFETCH(QString, error);
        QFETCH(QString, sqlTag);
        ProtocolData mqtt = Mqtt("Mqtt", {{"t", {{"Variable", "plant/t"}}, {"F.f", "Sql.h1"}}},
                                 {{"MqttDashboardEnabled", true}});
        const ProtocolTagLink odd{"Sql::a::b", "Sql", "a::b", {}};
        mqtt.tags["t"].links.insert(odd.linkName, odd);
        AddHistoryPeers([this](const ProtocolData& data) { Add(data); });
        Add(mqtt);
        viewModel->tagsLinkOpen("Mqtt");
        const QVariantMap state = viewModel->tagsLinkSetDashboardTagHistorySource("t", source);
        QCOMPARE(state.value("error").toString(), error);
        QCOMPARE(state.value("ok").toBool(), error.isEmpty());
        QCOMPARE(Rows(state).first().section('|', 2, 3),
                 error.isEmpty() ? "|" + source : QString("-"));
        viewModel->tagsLinkClose(true);
        const QVariantMap settings = TagSettings("t");
        QCOMPARE(settings.value("DashboardHistoryTag").toString(), sqlTag);
        QCOMPARE(settings.value("DashboardMode").toString(), error.isEmpty() ? QString("Include") : QString());
    }

    void SavingChecksEverySelectedTag_data()
    {
        QTest::addColumn<QList<DashboardTag>>("tags");
        QTest::addColumn<QString>("error");
        const QStringList linked{"Sql.h1"};
        QTest::newRow("nothing selected")
            << QList<DashboardTag>{{"t", {{"Variable", "plant/t"}}, linked}}
            << "Select at least one MQTT tag as 'Show with history' before saving the dashboard.";
        QTest::newRow("request topic")
            << QList<DashboardTag>{{"t", Selected("request/t", "Sql::h1"), linked}}
            << "Dashboard tag 't' must use a concrete MQTT topic outside the request/ and response/ namespaces.";
        QTest::newRow("empty topic") << QList<DashboardTag>{{"t", Selected(" ", "Sql::h1"), linked}}
                                     << "Dashboard tag 't' must use a concrete MQTT topic outside the request/ and "
                                        "response/ namespaces.";
        QTest::newRow("topic twice, the second reported")
            << QList<DashboardTag>{{"a", Selected("plant/x", "Sql::h1"), linked},
                                   {"b", Selected("plant/x ", "Sql::h1"), linked}}
            << "Dashboard MQTT topic 'plant/x' is configured more than once.";
        QTest::newRow("first fails before the repeat")
            << QList<DashboardTag>{{"a", Selected("plant/x"), linked}, {"b", Selected("plant/x", "Sql::h1"), linked}}
            << "Dashboard tag 'a' needs an enabled link to a SQL database tag selected as its history source.";
        QTest::newRow("source not linked")
            << QList<DashboardTag>{{"t", Selected("plant/t", "Sql::h2"), linked}}
            << "Dashboard tag 't' needs an enabled link to a SQL database tag selected as its history source.";
        QTest::newRow("source not SQL")
            << QList<DashboardTag>{{"t", Selected("plant/t", "F::f"), {"F.f"}}}
            << "Dashboard tag 't' needs an enabled link to a SQL database tag selected as its history source.";
    }

    void SavingChecksEverySelectedTag()
    {
        QFETCH(QList<DashboardTag>, tags);
        QFETCH(QString, error);
        Open(tags);
        const ProtocolData before = Read("Mqtt");
        // A change of the session that a refused save must not commit.
        viewModel->tagsLinkAddManagedTag("pending");
        const QVariantMap state = viewModel->tagsLinkSaveMqttDashboard();
        QCOMPARE(state.value("error").toString(), error);
        QVERIFY(state.value("active").toBool());
        QVERIFY(!state.value("dashboardSaving").toBool());
        QCOMPARE(state.value("dashboardMessage").toString(), QString());
        QCOMPARE(Read("Mqtt").tags.keys(), before.tags.keys());
        QCOMPARE(state.value("tagManagementTags").toStringList().contains("pending"), true);
    }

    void SavingWithoutADashboard()
    {
        Open({{"t", Selected("plant/t", "Sql::h1"), {"Sql.h1"}}}, {});
        QCOMPARE(viewModel->tagsLinkSaveMqttDashboard().value("error").toString(),
                 QString("Enable an MQTT dashboard before saving dashboard assets."));
    }

    // Valid tags are committed with the whole session before the run is
    // asked for; this runtime holds no session, so the run is refused and
    // the commit stays.
    void SavingCommitsTheSessionBeforeTheRun()
    {
        Open({{"t", {{"Variable", "plant/t"}}, {"Sql.h1"}}, {"sp", {{"SparkplugMetric", true}, {"Variable", "x"}}, {}}});
        viewModel->tagsLinkSetDashboardTagSelected("t", true);
        QVariantMap state = viewModel->tagsLinkSetDashboardTagHistorySource("t", "Sql::h1");
        QVERIFY(state.value("dashboardCanSave").toBool());
        viewModel->tagsLinkSelectTagManagementProtocol("F");
        viewModel->tagsLinkAddManagedTag("g");
        state = viewModel->tagsLinkSaveMqttDashboard();
        QCOMPARE(state.value("error").toString(),
                 QString("Dashboard generation needs a session held by this application, which is not the case while "
                         "attached to the Korvane service."));
        QVERIFY(!state.value("dashboardSaving").toBool());
        QVERIFY(state.value("active").toBool());
        QCOMPARE(TagSettings("t").value("DashboardHistoryTag").toString(), QString("h1"));
        QCOMPARE(Read("F").tags.keys(), QStringList({"f", "g"}));
        // The session stays open; closing it with saving sends the same
        // edits again, which changes nothing more.
        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(Read("F").tags.keys(), QStringList({"f", "g"}));
    }
};

QTEST_MAIN(TagsLinkDashboardTest)
#include "tags_link_dashboard_test.moc"
