// The links editor's session through the view model's forwarders, over an
// in-process runtime of fake devices: opening, the selections and their
// corrections, the destination rows and their filter, links, tag
// management, and closing with and without saving. A device set to refuse
// new data stands for a runtime that does not take a change.
#include "fake_protocol.h"
#include "tags_links/tags_link_controller.h"
#include "tags_links_fixture.h"

#include <QTest>

#include <functional>

namespace {

const QString kNotActive = "Links editor is not active.";


// The destination rows as "tag" with "+" when linked, "<" when linked back
// and "*" when the forward link has a script.
QStringList Rows(const QVariantMap& state)
{
    QStringList rows;
    for (const QVariant& item : state.value("destinationRows").toList()) {
        const QVariantMap row = item.toMap();
        QString text = row.value("tag").toString();
        if (row.value("label") != row.value("tag"))
            text += " labelled " + row.value("label").toString();
        text += row.value("linked").toBool() ? "+" : "";
        text += row.value("bidirectional").toBool() ? "<" : "";
        text += row.value("hasScript").toBool() ? "*" : "";
        rows << text;
    }
    return rows;
}

// The selections of a state, in the controller's order.
QStringList Selections(const QVariantMap& state)
{
    QStringList selections;
    for (const char* key : {"senderProtocol", "senderTag", "destinationProtocol", "destinationFilter",
                            "tagManagementProtocol", "managedTag"})
        selections << state.value(key).toString();
    return selections;
}

}  // namespace

class TagsLinkControllerTest : public QObject, TagsLinksFixture {
    Q_OBJECT

private slots:
    void init() { StartViewModel(); }

    void cleanup() { StopViewModel(); }

    void WithoutASessionNothingChanges_data()
    {
        QTest::addColumn<QString>("call");
        for (const char* call : {"selectSenderProtocol", "selectSenderTag", "selectDestinationProtocol",
                                 "setDestinationTagFilter", "selectTagManagementProtocol", "setLink",
                                 "setBidirectional", "addManagedTag", "removeManagedTag", "setMqttDashboardEnabled",
                                 "setDashboardTagSelected", "setDashboardTagHistorySource", "saveMqttDashboard",
                                 "state"})
            QTest::newRow(call) << call;
    }

    void WithoutASessionNothingChanges()
    {
        QFETCH(QString, call);
        Add(Fake("P", {"a", "b"}));
        const QMap<QString, std::function<QVariantMap()>> calls{
            {"selectSenderProtocol", [&] { return viewModel->tagsLinkSelectSenderProtocol("P"); }},
            {"selectSenderTag", [&] { return viewModel->tagsLinkSelectSenderTag("a"); }},
            {"selectDestinationProtocol", [&] { return viewModel->tagsLinkSelectDestinationProtocol("P"); }},
            {"setDestinationTagFilter", [&] { return viewModel->tagsLinkSetDestinationTagFilter("a"); }},
            {"selectTagManagementProtocol", [&] { return viewModel->tagsLinkSelectTagManagementProtocol("P"); }},
            {"setLink", [&] { return viewModel->tagsLinkSetLink("b", true); }},
            {"setBidirectional", [&] { return viewModel->tagsLinkSetBidirectional("b", true); }},
            {"addManagedTag", [&] { return viewModel->tagsLinkAddManagedTag("c"); }},
            {"removeManagedTag", [&] { return viewModel->tagsLinkRemoveManagedTag("a"); }},
            {"setMqttDashboardEnabled", [&] { return viewModel->tagsLinkSetMqttDashboardEnabled("P", true); }},
            {"setDashboardTagSelected", [&] { return viewModel->tagsLinkSetDashboardTagSelected("a", true); }},
            {"setDashboardTagHistorySource", [&] { return viewModel->tagsLinkSetDashboardTagHistorySource("a", "S::t"); }},
            {"saveMqttDashboard", [&] { return viewModel->tagsLinkSaveMqttDashboard(); }},
            {"state", [&] { return viewModel->tagsLinkState(); }},
        };
        const QVariantMap state = calls.value(call)();
        QCOMPARE(state.value("ok").toBool(), false);
        QCOMPARE(state.value("error").toString(), kNotActive);
        QCOMPARE(state.value("active").toBool(), false);
        QCOMPARE(Selections(state), QStringList(6));
        QVERIFY(state.value("protocols").toStringList().isEmpty());
        QCOMPARE(Read("P").tags.keys(), QStringList({"a", "b"}));
        QCOMPARE(Links(), QStringList());
        QCOMPARE(viewModel->tagsLinkState().value("active").toBool(), false);
    }

    void ClosingWithoutASessionIsFine()
    {
        QCOMPARE(viewModel->tagsLinkClose(false), QVariantMap({{"ok", true}}));
        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
    }

    void OpenChoosesTheSenderAndItsFirstTag_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("selections");
        // The links editor opens on the first protocol other than the sender's.
        const QStringList onA{"A", "", "B", "", "A", ""};
        QTest::newRow("none") << "" << onA;
        QTest::newRow("not listed") << "Nope" << onA;
        QTest::newRow("another case") << "b" << onA;
        QTest::newRow("MQTT Broker") << "Broker" << onA;
        QTest::newRow("listed") << "B" << QStringList{"B", "t1", "A", "", "B", "t1"};
    }

    void OpenChoosesTheSenderAndItsFirstTag()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, selections);
        Add(Fake("A", {}));
        Add(Fake("B", {"t2", "t1"}));
        Add(ProtocolWithTags("Broker", ProtocolType::MqttBroker, {}, {{"Ip", "127.0.0.1"}, {"Port", 1}}));
        const QVariantMap state = viewModel->tagsLinkOpen(preferred);
        QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("error").toString()));
        QVERIFY(state.value("active").toBool());
        QCOMPARE(state.value("protocols").toStringList(), QStringList({"A", "B"}));
        QCOMPARE(Selections(state), selections);
        QCOMPARE(state.value("error").toString(), QString());
        QCOMPARE(state.value("tagManagementError").toString(), QString());
        QCOMPARE(state.value("formError").toString(), QString());
    }

    void OpenWithNothingToEdit()
    {
        QVariantMap state = viewModel->tagsLinkOpen();
        QCOMPARE(state.value("error").toString(), QString("No protocols available."));
        QVERIFY(!state.value("active").toBool());
        Add(ProtocolWithTags("Broker", ProtocolType::MqttBroker, {}, {{"Ip", "127.0.0.1"}, {"Port", 1}}));
        QCOMPARE(viewModel->tagsLinkOpen().value("error").toString(), QString("No protocols available."));

        // A session that was open ends when the protocols are gone.
        Add(Fake("P", {"a"}));
        QVERIFY(viewModel->tagsLinkOpen().value("active").toBool());
        Manager().RemoveProtocolInstance("P");
        state = viewModel->tagsLinkOpen("P");
        QVERIFY(!state.value("active").toBool());
        QCOMPARE(Selections(state), QStringList(6));

        TagsLinkController detached(nullptr);
        state = detached.open();
        QCOMPARE(state.value("error").toString(), QString("Links controller is not connected to ViewModel."));
        QVERIFY(!state.value("ok").toBool());
        QVERIFY(!state.value("dashboardSaving").toBool());
    }

    void SelectionsFollowTheProtocols()
    {
        Add(Fake("P", {"a", "shared"}));
        Add(Fake("Q", {"q", "shared"}));
        Add(Fake("R", {}));
        QVariantMap state = viewModel->tagsLinkOpen("P");
        QCOMPARE(Selections(state), QStringList({"P", "a", "Q", "", "P", "a"}));
        state = viewModel->tagsLinkSetDestinationTagFilter("  Sh ");
        state = viewModel->tagsLinkSelectSenderTag("shared");
        // The sender tag stays when the new sender protocol has one of its
        // name; valid destination and tag-management choices stay.
        state = viewModel->tagsLinkSelectSenderProtocol("Q");
        QCOMPARE(Selections(state), QStringList({"Q", "shared", "Q", "  Sh ", "P", "a"}));
        state = viewModel->tagsLinkSelectSenderProtocol("R");
        QCOMPARE(Selections(state), QStringList({"R", "", "Q", "  Sh ", "P", "a"}));
        state = viewModel->tagsLinkSelectSenderProtocol("P");
        QCOMPARE(state.value("senderTag").toString(), QString("a"));

        const QStringList before = Selections(state);
        const QList<QPair<QVariantMap, QString>> refused{
            {viewModel->tagsLinkSelectSenderTag("q"), "Sender tag does not exist."},
            {viewModel->tagsLinkSelectSenderTag(""), "Sender tag does not exist."},
            {viewModel->tagsLinkSelectSenderProtocol(""), "Protocol is required."},
            {viewModel->tagsLinkSelectSenderProtocol("p"), "Protocol does not exist."},
            {viewModel->tagsLinkSelectDestinationProtocol(" Q"), "Protocol does not exist."},
            {viewModel->tagsLinkSelectTagManagementProtocol("Nope"), "Protocol does not exist."},
        };
        for (const auto& [answer, error] : refused) {
            QCOMPARE(answer.value("error").toString(), error);
            QVERIFY(!answer.value("ok").toBool());
            QCOMPARE(answer.value("tagManagementError").toString(), QString());
            QCOMPARE(Selections(answer), before);
        }

        state = viewModel->tagsLinkSelectDestinationProtocol("Q");
        QCOMPARE(state.value("destinationFilter").toString(), QString("  Sh "));
        state = viewModel->tagsLinkSelectTagManagementProtocol("Q");
        QCOMPARE(state.value("managedTag").toString(), QString("q"));
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList({"q", "shared"}));
        state = viewModel->tagsLinkSelectTagManagementProtocol("R");
        QCOMPARE(state.value("managedTag").toString(), QString());
    }

    // The editor opens where the sender tag's links are, so they show at
    // once; without links on the first protocol other than the sender's.
    void OpensOnTheDestinationOfTheLinks_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("links of the first tag") << "R" << "Q" << QStringList{"q+*"};
        QTest::newRow("no links: the first other protocol") << "Q" << "P" << QStringList{"a"};
        QTest::newRow("a link to a protocol that is gone") << "P" << "Q" << QStringList{"q"};
    }

    void OpensOnTheDestinationOfTheLinks()
    {
        QFETCH(QString, sender);
        QFETCH(QString, destination);
        QFETCH(QStringList, rows);
        Add(Fake("P", {"a>Gone.x"}));
        Add(Fake("Q", {"q"}));
        Add(Fake("R", {"r>Q.q"}));
        const QVariantMap state = viewModel->tagsLinkOpen(sender);
        QCOMPARE(state.value("destinationProtocol").toString(), destination);
        QCOMPARE(Rows(state), rows);
    }

    void OnlyProtocolIsItsOwnDestination()
    {
        Add(Fake("P", {"a", "b"}));
        const QVariantMap state = viewModel->tagsLinkOpen("P");
        QCOMPARE(state.value("destinationProtocol").toString(), QString("P"));
        QCOMPARE(Rows(state), QStringList({"b"}));
    }

    void DestinationRows_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"Level+*", "flow<", "level2+", "xLEVx"};
        QTest::newRow("no filter") << "Q" << "" << all;
        QTest::newRow("blank filter") << "Q" << "   " << all;
        QTest::newRow("any case, any place, blanks around")
            << "Q" << "  LEV " << QStringList{"Level+*", "level2+", "xLEVx"};
        QTest::newRow("nothing matches") << "Q" << "zz" << QStringList{};
        QTest::newRow("inner blank is part of the filter") << "Q" << "le vel" << QStringList{};
        QTest::newRow("sender's own protocol leaves the sender tag out") << "P" << "" << QStringList{"b", "c+"};
    }

    void DestinationRows()
    {
        QFETCH(QString, destination);
        QFETCH(QString, filter);
        QFETCH(QStringList, rows);
        ProtocolData p = Fake("P", {"a>Q.Level", "b", "c"});
        p.tags["a"].links.insert("Q::level2", TagsLinks::MakeLink("Q", "level2", {}));
        p.tags["a"].links.insert("P::c", TagsLinks::MakeLink("P", "c", {}));
        Add(p);
        Add(Fake("Q", {"Level", "level2", "flow>P.a", "xLEVx"}));
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectDestinationProtocol(destination);
        const QVariantMap state = viewModel->tagsLinkSetDestinationTagFilter(filter);
        QCOMPARE(state.value("destinationFilter").toString(), filter);
        QCOMPARE(Rows(state), rows);
    }

    void LinksFromTheSenderTag()
    {
        Add(Fake("P", {"a", "b"}));
        Add(Fake("Q", {"q", "r"}));
        Add(Fake("X::Y", {"t"}));
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectDestinationProtocol("P");
        QVariantMap state = viewModel->tagsLinkSetLink("a", true);
        QCOMPARE(state.value("error").toString(), QString("Could not update link state."));
        state = viewModel->tagsLinkSetBidirectional("gone", true);
        QCOMPARE(state.value("error").toString(), QString("Could not update reverse link state."));
        QCOMPARE(Rows(state), QStringList({"b"}));

        viewModel->tagsLinkSelectDestinationProtocol("Q");
        // Switching the way back off on an unlinked tag still links it.
        state = viewModel->tagsLinkSetBidirectional("q", false);
        QVERIFY(state.value("ok").toBool());
        QCOMPARE(Rows(state), QStringList({"q+", "r"}));
        state = viewModel->tagsLinkSetBidirectional("r", true);
        QCOMPARE(Rows(state), QStringList({"q+", "r+<"}));
        // Unlinking leaves the way back, which still shows.
        state = viewModel->tagsLinkSetLink("r", false);
        QCOMPARE(Rows(state), QStringList({"q+", "r<"}));
        QCOMPARE(viewModel->tagsLinkSetLink("missing", true).value("error").toString(),
                 QString("Could not update link state."));

        // A protocol name holding "::" cannot travel in a link key.
        viewModel->tagsLinkSelectDestinationProtocol("X::Y");
        state = viewModel->tagsLinkSetLink("t", true);
        QCOMPARE(state.value("error").toString(), QString("This link cannot be stored because 'X::Y' contains '::'."));
        QCOMPARE(Rows(state), QStringList({"t"}));
        viewModel->tagsLinkSelectSenderProtocol("X::Y");
        viewModel->tagsLinkSelectDestinationProtocol("P");
        state = viewModel->tagsLinkSetBidirectional("a", true);
        QCOMPARE(state.value("error").toString(), QString("This link cannot be stored because 'X::Y' contains '::'."));
        QCOMPARE(Rows(state), QStringList({"a", "b"}));

        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(Links(), QStringList({"P.a>Q.q", "Q.r>P.a"}));
    }

    void TagManagement()
    {
        Add(Fake("E", {}));
        Add(Fake("P", {"p"}));
        QVariantMap state = viewModel->tagsLinkOpen("E");
        QCOMPARE(viewModel->tagsLinkRemoveManagedTag().value("tagManagementError").toString(),
                 QString("No tag selected to remove."));
        // The first tag of the sender protocol becomes the sender tag.
        state = viewModel->tagsLinkAddManagedTag("  a  ");
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList({"a"}));
        QCOMPARE(state.value("managedTag").toString(), QString("a"));
        QCOMPARE(state.value("senderTag").toString(), QString("a"));
        state = viewModel->tagsLinkAddManagedTag("c");
        state = viewModel->tagsLinkAddManagedTag("b");
        QCOMPARE(state.value("managedTag").toString(), QString("b"));
        QCOMPARE(state.value("senderTag").toString(), QString("a"));

        const QList<QPair<QVariantMap, QString>> refused{
            {viewModel->tagsLinkAddManagedTag("   "), "Tag name is required."},
            {viewModel->tagsLinkAddManagedTag(" a"), "Tag already exists."},
            {viewModel->tagsLinkAddManagedTag("x::y"), "Tag names cannot contain '::'."},
            {viewModel->tagsLinkRemoveManagedTag("nope"), "Could not remove selected tag."},
        };
        for (const auto& [answer, error] : refused) {
            QCOMPARE(answer.value("tagManagementError").toString(), error);
            QVERIFY(answer.value("ok").toBool());
            QCOMPARE(answer.value("error").toString(), QString());
            QCOMPARE(answer.value("tagManagementTags").toStringList(), QStringList({"a", "b", "c"}));
        }

        // No name removes the selected tag; the first one left is selected.
        state = viewModel->tagsLinkRemoveManagedTag();
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList({"a", "c"}));
        QCOMPARE(state.value("managedTag").toString(), QString("a"));
        viewModel->tagsLinkSelectDestinationProtocol("P");
        viewModel->tagsLinkSetBidirectional("p", true);
        // Removing the sender tag moves it to the first one left, and takes
        // its links both ways.
        state = viewModel->tagsLinkRemoveManagedTag(" a ");
        QCOMPARE(state.value("senderTag").toString(), QString("c"));
        QCOMPARE(state.value("managedTag").toString(), QString("c"));
        QCOMPARE(Rows(state), QStringList({"p"}));

        // Tags of another protocol than the sender's leave the sender tag.
        viewModel->tagsLinkSelectTagManagementProtocol("P");
        state = viewModel->tagsLinkRemoveManagedTag();
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList());
        QCOMPARE(state.value("managedTag").toString(), QString());
        QCOMPARE(state.value("senderTag").toString(), QString("c"));

        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(Read("E").tags.keys(), QStringList({"c"}));
        QCOMPARE(Read("P").tags.keys(), QStringList());
        QCOMPARE(model->GetProtocolTags("E"), QStringList({"c"}));
    }

    void EditsStayInTheSessionUntilSaved()
    {
        Add(Fake("P", {"a"}));
        Add(Fake("Q", {"q"}));
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectTagManagementProtocol("Q");
        viewModel->tagsLinkAddManagedTag("new");
        viewModel->tagsLinkSelectDestinationProtocol("Q");
        viewModel->tagsLinkSetLink("new", true);
        // Changed in the runtime behind the session's back: a protocol is
        // read once per session, so the session keeps its own copy.
        ProtocolData q = Read("Q");
        ProtocolTag late;
        late.name = "late";
        q.tags.insert(late.name, late);
        q.changed = true;
        QVERIFY(Manager().SetProtocolData("Q", q, false));
        QTRY_COMPARE(Read("Q").tags.keys(), QStringList({"late", "q"}));
        viewModel->tagsLinkSelectSenderProtocol("Q");
        QVariantMap state = viewModel->tagsLinkSelectSenderProtocol("P");
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList({"new", "q"}));
        QCOMPARE(Rows(state), QStringList({"new+", "q"}));
        QCOMPARE(Links(), QStringList());

        QCOMPARE(viewModel->tagsLinkClose(false), QVariantMap({{"ok", true}}));
        QCOMPARE(viewModel->tagsLinkState().value("error").toString(), kNotActive);
        QCOMPARE(Read("Q").tags.keys(), QStringList({"late", "q"}));

        // Opening again reads the runtime anew and drops pending edits.
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectTagManagementProtocol("Q");
        state = viewModel->tagsLinkAddManagedTag("pending");
        QCOMPARE(state.value("tagManagementTags").toStringList(), QStringList({"late", "pending", "q"}));
        state = viewModel->tagsLinkOpen("Q");
        QCOMPARE(state.value("senderTags").toStringList(), QStringList({"late", "q"}));

        viewModel->tagsLinkSelectDestinationProtocol("P");
        viewModel->tagsLinkSetBidirectional("a", true);
        QCOMPARE(viewModel->tagsLinkClose(true), QVariantMap({{"ok", true}}));
        QCOMPARE(Links(), QStringList({"P.a>Q.late", "Q.late>P.a"}));
        state = viewModel->tagsLinkState();
        QVERIFY(!state.value("active").toBool());
        QCOMPARE(Selections(state), QStringList(6));
    }

    // Q, after P in name order, refuses: the save answers so, the session
    // stays open with every edit, and the runtime is as it was.
    void RefusedSaveKeepsTheSessionAndTheRuntime()
    {
        Add(Fake("P", {"a"}));
        Add(Fake("Q", {"q"}, {{"FakeRefuseData", true}}));
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectDestinationProtocol("Q");
        viewModel->tagsLinkSetBidirectional("q", true);
        viewModel->tagsLinkAddManagedTag("b");
        const QVariantMap before = viewModel->tagsLinkState();

        const QVariantMap refused = viewModel->tagsLinkClose(true);
        QCOMPARE(refused.value("ok").toBool(), false);
        QCOMPARE(refused.value("error").toString(), QString("Could not save links changes."));
        QVERIFY(refused.value("active").toBool());
        QCOMPARE(Links(), QStringList());
        QCOMPARE(Read("P").tags.keys(), QStringList({"a"}));
        QCOMPARE(model->GetProtocolTags("P"), QStringList({"a"}));
        QCOMPARE(viewModel->tagsLinkState(), before);
        QCOMPARE(Rows(before), QStringList({"q+<"}));

        QCOMPARE(viewModel->tagsLinkClose(false), QVariantMap({{"ok", true}}));
        QCOMPARE(Links(), QStringList());
    }

    // Every answer corrects a selection whose tag vanished, and only the
    // error text decides "ok".
    void StateCorrectsVanishedSelections()
    {
        Add(Fake("P", {"a", "b"}));
        viewModel->tagsLinkOpen("P");
        viewModel->tagsLinkSelectSenderTag("b");
        QVariantMap state = viewModel->tagsLinkRemoveManagedTag("b");
        QCOMPARE(state.value("senderTag").toString(), QString("a"));
        QCOMPARE(state.value("managedTag").toString(), QString("a"));
        QVERIFY(state.value("ok").toBool());
        viewModel->tagsLinkRemoveManagedTag("a");
        state = viewModel->tagsLinkState();
        QCOMPARE(state.value("senderTag").toString(), QString());
        QCOMPARE(state.value("managedTag").toString(), QString());
        QCOMPARE(state.value("senderTags").toStringList(), QStringList());
        QVERIFY(state.value("ok").toBool());
        QVERIFY(!state.value("senderProtocolIsMqtt").toBool());
        QVERIFY(!state.value("dashboardCanSave").toBool());
        QCOMPARE(state.value("mqttDashboardEnabledProtocol").toString(), QString());
        // The pages read these keys and no others.
        QCOMPARE(state.keys(),
                 QStringList({"active", "dashboardCanSave", "dashboardIncompleteCount", "dashboardMessage",
                              "dashboardSaving", "dashboardSelectedCount", "dashboardTagRows", "destinationFilter",
                              "destinationProtocol", "destinationRows", "error", "formError", "managedTag",
                              "mqttDashboardEnabledProtocol", "ok", "protocols", "senderMqttDashboardEnabled",
                              "senderProtocol", "senderProtocolIsMqtt", "senderTag", "senderTags", "tagManagementError",
                              "tagManagementMqttDashboardEnabled", "tagManagementProtocol",
                              "tagManagementProtocolIsMqtt", "tagManagementTags"}));
    }

    void SparkplugMetricsOfAStoredForm_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("error");
        const QVariantMap temp{{"SparkplugMetric", true}, {"Variable", "temp"}};
        QTest::newRow("new tag, name taken") << "" << "m3" << temp
                                             << "Tag \"m3\": metric name \"temp\" is already used";
        QTest::newRow("edited tag keeps its name") << "m1" << "m1" << temp << "";
        QTest::newRow("renamed tag keeps its metric") << "m1" << "m9" << temp << "";
        QTest::newRow("renamed onto the other metric's name")
            << "m1" << "m9" << QVariantMap{{"SparkplugMetric", true}, {"Variable", "flow"}}
            << "Tag \"m9\": metric name \"flow\" is already used";
        QTest::newRow("new tag, no metric name")
            << "" << "m3" << QVariantMap{{"SparkplugMetric", true}} << "Tag \"m3\": metric name cannot be empty";
        QTest::newRow("plain tag on a taken name") << "" << "m3" << QVariantMap{{"Variable", "temp"}} << "";
        QTest::newRow("a stored tag's name replaced by the form")
            << "" << "m2" << QVariantMap{{"SparkplugMetric", true}, {"Variable", "flow"}} << "";
    }

    void SparkplugMetricsOfAStoredForm()
    {
        QFETCH(QString, original);
        QFETCH(QString, name);
        QFETCH(QVariantMap, values);
        QFETCH(QString, error);
        ProtocolData p = Fake("P", {"m1", "m2"});
        p.tags["m1"].customData = {{"SparkplugMetric", true}, {"Variable", "temp"}};
        p.tags["m2"].customData = {{"SparkplugMetric", "true"}, {"Variable", "flow"}};
        Add(p);
        TagsLinkController& controller = viewModel->LinksEditor();
        QVERIFY(controller.open().value("ok").toBool());
        QString said = "untouched";
        QCOMPARE(controller.ValidateSparkplugMetrics("P", original, name, values, said), error.isEmpty());
        QCOMPARE(said, error.isEmpty() ? QString("untouched") : error);
    }
};

QTEST_MAIN(TagsLinkControllerTest)
#include "tags_link_controller_test.moc"
