// The tag forms and the link script form of the links editor, through the
// view model's forwarders over an in-process runtime of real protocol types:
// what a form shows for each protocol type, what a submission turns into
// (checked by the drivers' own S7, EtherNet/IP, Sparkplug and OPC UA
// parsers), and what reaches the runtime when the session is saved.
#include "protocol_manager.h"
#include "models/tags_links_rules.h"
#include "window/view_model.h"
#include "view_model_fixture.h"

#include <QTest>

namespace {

using Map = QVariantMap;

const QString kActiveError = "Links editor is not active.";

// The protocol under test is "P" with the tags "t" (the one edited) and "u";
// "H" is an SQL Database protocol with the tag "h", linked from P's "t", so
// a dashboard tag of P has one history source to choose.
const QString kHistorySource = "H::h";

int Type(ProtocolType type)
{
    return static_cast<int>(type);
}

// Every key of expected holds the same value in actual.
bool Holds(const Map& actual, const Map& expected, QString& difference)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (actual.value(it.key()) != it.value()) {
            difference = QString("%1: %2 instead of %3")
                             .arg(it.key(), actual.value(it.key()).toString(), it.value().toString());
            return false;
        }
    }
    return true;
}

QStringList Keys(const QVariantList& fields)
{
    QStringList keys;
    for (const QVariant& field : fields)
        keys << field.toMap().value("key").toString();
    return keys;
}

Map Field(const Map& form, const QString& key)
{
    for (const QVariant& field : form.value("fields").toList()) {
        if (field.toMap().value("key") == key)
            return field.toMap();
    }
    return {};
}

QStringList OptionValues(const Map& field)
{
    QStringList values;
    for (const QVariant& option : field.value("options").toList())
        values << option.toMap().value("value").toString();
    return values;
}

}  // namespace

class TagFormsTest : public QObject, ViewModelFixture {
    Q_OBJECT

private:
    static ProtocolData Protocol(const QString& name, ProtocolType type, const Map& settings,
                                 const QMap<QString, Map>& tags)
    {
        ProtocolData data;
        data.name = name;
        data.type = type;
        data.customData = settings;
        for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
            ProtocolTag& tag = data.tags[it.key()];
            tag.name = it.key();
            tag.customData = it.value();
        }
        return data;
    }

    static void Link(ProtocolData& data, const QString& tag, const QString& protocol, const QString& target,
                     const Map& script = {})
    {
        const ProtocolTagLink link = TagsLinks::MakeLink(protocol, target, script);
        data.tags[tag].links.insert(link.linkName, link);
    }

    void Create(const ProtocolData& data) { Manager().CreateNewProtocolInstance(data.name, data.type, data); }

    void Add(const QString& name, ProtocolType type, const Map& settings, const QMap<QString, Map>& tags)
    {
        Create(Protocol(name, type, settings, tags));
    }

    // P of the given type with "t" holding stored and "u" holding other,
    // and a session opened on it.
    void Start(int type, const Map& settings, const Map& stored, const Map& other = {})
    {
        Add("H", ProtocolType::SqlDatabase, {}, {{"h", {}}});
        ProtocolData p = Protocol("P", static_cast<ProtocolType>(type), settings, {{"t", stored}, {"u", other}});
        Link(p, "t", "H", "h");
        Create(p);
        const Map state = viewModel->tagsLinkOpen("P");
        QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("error").toString()));
    }

    Map Stored(const QString& protocol, const QString& tag)
    {
        return Manager().Instances().value(protocol)->GetProperties().result().tags.value(tag).customData;
    }

    Map Save()
    {
        return viewModel->tagsLinkClose(true);
    }

    // A refused submission answers the form's error line alone, leaves the
    // working copy as the form showed it, and leaves nothing to send.

private slots:
    void init() { StartViewModel(); }
    void cleanup() { StopViewModel(); }

    void FormsNeedASession()
    {
        QCOMPARE(viewModel->tagsLinkOpenTagForm("P", ""), Map({{"ok", false}, {"error", kActiveError}}));
        QCOMPARE(viewModel->tagsLinkSubmitTagForm("P", "", {{"name", "x"}}),
                 Map({{"ok", false}, {"formError", kActiveError}}));
        QCOMPARE(viewModel->tagsLinkOpenLinkScriptForm("t"), Map({{"ok", false}, {"formError", kActiveError}}));
        QCOMPARE(viewModel->tagsLinkSubmitLinkScriptForm("t", {}), Map({{"ok", false}, {"formError", kActiveError}}));
    }

    void FormShowsTheFieldsOfTheType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Map>("settings");
        QTest::addColumn<Map>("stored");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<Map>("values");

        const QStringList modbus = {"name", "address", "registerType"};
        const QStringList s7 = {"name", "area", "dbNumber", "offset", "dataType", "bit", "length"};
        const QStringList variable = {"name", "variable"};
        const QStringList sparkplug = variable + QStringList{"publishAs", "sparkplugDataType", "sparkplugDevice"};
        const QStringList dashboard = {"dashboardMode", "historySource", "min", "max", "color", "unit"};
        const Map both = {{"SparkplugEnabled", true}, {"MqttDashboardEnabled", "true"}};

        QTest::newRow("Modbus server has no id") << Type(ProtocolType::ModbusTcpServer) << Map{} << Map{{"Id", 9}}
                                                 << modbus << Map{{"address", 0}, {"registerType", 4}};
        QTest::newRow("Modbus client id 0 reads 1") << Type(ProtocolType::ModbusTcpClient) << Map{{"id", 0}} << Map{}
                                                    << modbus + QStringList{"id"} << Map{{"id", 1}};
        QTest::newRow("Modbus client takes the protocol's id")
            << Type(ProtocolType::ModbusTcpClient) << Map{{"id", 17}} << Map{} << modbus + QStringList{"id"}
            << Map{{"id", 17}};
        QTest::newRow("Modbus client keeps the tag's own id")
            << Type(ProtocolType::ModbusRtuClient) << Map{{"id", 17}} << Map{{"Id", 5}, {"Address", 40}}
            << modbus + QStringList{"id"} << Map{{"id", 5}, {"address", 40}};
        QTest::newRow("EtherNet/IP defaults") << Type(ProtocolType::EthernetIpScanner) << Map{} << Map{}
                                              << QStringList{"name", "assembly", "offset", "dataType", "bit"}
                                              << Map{{"assembly", "Input"}, {"offset", 0}, {"dataType", "BOOL"},
                                                     {"bit", 0}};
        QTest::newRow("S7 client defaults")
            << Type(ProtocolType::S7Client) << Map{} << Map{} << s7 + QStringList{"access"}
            << Map{{"area", "DB"}, {"dbNumber", 1}, {"offset", 0}, {"dataType", "INT"}, {"bit", 0},
                   {"length", 254}, {"access", "ReadOnly"}};
        QTest::newRow("S7 server has no access") << Type(ProtocolType::S7Server) << Map{}
                                                 << Map{{"Area", "M"}, {"Access", "ReadWrite"}} << s7
                                                 << Map{{"area", "M"}};
        QTest::newRow("SQL: the name only") << Type(ProtocolType::SqlDatabase) << Map{} << Map{{"Variable", "x"}}
                                            << QStringList{"name"} << Map{{"name", "t"}};
        QTest::newRow("MQTT plain") << Type(ProtocolType::Mqtt) << Map{} << Map{} << variable
                                    << Map{{"variable", ""}};
        QTest::newRow("MQTT Sparkplug metric")
            << Type(ProtocolType::Mqtt) << Map{{"SparkplugEnabled", true}}
            << Map{{"SparkplugMetric", "true"}, {"SparkplugDevice", "d1"}} << sparkplug
            << Map{{"publishAs", "Metric"}, {"sparkplugDataType", "Double"}, {"sparkplugDevice", "d1"}};
        QTest::newRow("MQTT Sparkplug and dashboard")
            << Type(ProtocolType::Mqtt) << both
            << Map{{"DashboardMode", "Include"}, {"DashboardHistoryProtocol", "H"}, {"DashboardHistoryTag", "h"},
                   {"Min", 1.5}}
            << sparkplug + dashboard
            << Map{{"publishAs", "Topic"}, {"dashboardMode", "Include"}, {"historySource", kHistorySource},
                   {"min", 1.5}, {"max", QVariant()}, {"color", "#2f7dd7"}, {"unit", ""}};
        QTest::newRow("REST takes the protocol's method")
            << Type(ProtocolType::RestApiClient) << Map{{"Method", "PUT"}} << Map{}
            << variable + QStringList{"method"} << Map{{"method", "PUT"}};
        QTest::newRow("REST defaults to GET") << Type(ProtocolType::RestApiClient) << Map{} << Map{}
                                              << variable + QStringList{"method"} << Map{{"method", "GET"}};
        QTest::newRow("OPC UA server") << Type(ProtocolType::OpcUaServer) << Map{} << Map{{"Variable", "ns=1;i=5"}}
                                       << variable << Map{{"variable", "ns=1;i=5"}};
    }

    void FormShowsTheFieldsOfTheType()
    {
        QFETCH(int, type);
        QFETCH(Map, settings);
        QFETCH(Map, stored);
        QFETCH(QStringList, keys);
        QFETCH(Map, values);
        Start(type, settings, stored);

        const Map form = viewModel->tagsLinkOpenTagForm("P", " t ");
        QVERIFY(form.value("ok").toBool());
        QCOMPARE(form.value("title").toString(), QString("Edit Tag"));
        QCOMPARE(form.value("originalTag").toString(), QString("t"));
        QCOMPARE(Keys(form.value("fields").toList()), keys);
        // Every field has a value, and the script's six values ride along.
        const QStringList scriptKeys = {"scriptEnabled", "scriptInputs", "scriptCommand", "scriptPath",
                                        "scriptReturnType", "scriptTimeout"};
        QStringList valueKeys = keys + scriptKeys;
        valueKeys.sort();
        QCOMPARE(form.value("values").toMap().keys(), valueKeys);
        QString difference;
        QVERIFY2(Holds(form.value("values").toMap(), values, difference), qPrintable(difference));
    }

    void FormLabelsAndChoicesFollowTheType()
    {
        Add("H", ProtocolType::SqlDatabase, {}, {{"h", {}}});
        Add("A", ProtocolType::EthernetIpAdapter, {}, {});
        Add("S", ProtocolType::SqlDatabase, {}, {});
        ProtocolData m = Protocol("M", ProtocolType::Mqtt, {{"SparkplugEnabled", true}, {"MqttDashboardEnabled", true}},
                                  {{"t", {}}, {"u", {}}});
        Link(m, "t", "M", "u");
        Link(m, "t", "H", "h");
        Create(m);
        Add("O", ProtocolType::OpcUaClient, {}, {});
        QVERIFY(viewModel->tagsLinkOpen("M").value("ok").toBool());

        const Map adapter = viewModel->tagsLinkOpenTagForm("A", "  ");
        QCOMPARE(adapter.value("title").toString(), QString("Create Tag"));
        QCOMPARE(adapter.value("originalTag").toString(), QString());
        const QVariantList assembly = Field(adapter, "assembly").value("options").toList();
        QCOMPARE(assembly, QVariantList({Map{{"label", "Produced input (T\u2192O, local write)"}, {"value", "Input"}},
                                         Map{{"label", "Consumed output (O\u2192T, network write)"}, {"value", "Output"}}}));
        QCOMPARE(OptionValues(Field(adapter, "dataType")),
                 QStringList({"BOOL", "SINT", "USINT", "INT", "UINT", "DINT", "UDINT", "REAL"}));

        const Map sql = viewModel->tagsLinkOpenTagForm("S");
        QCOMPARE(sql.value("hint").toString(), QString("Use a descriptive tag name (machine name, device id, sensor type, "
                                                       "etc.). The exact tag name is used as the SQL table name."));
        QCOMPARE(Field(viewModel->tagsLinkOpenTagForm("O"), "variable").value("label").toString(), QString("Node id"));

        // The display fields hide while the tag is a metric; the history
        // choices are the tag's links to SQL tags only, not the one to "u".
        const Map mqtt = viewModel->tagsLinkOpenTagForm("M", "t");
        QCOMPARE(Field(mqtt, "variable").value("label").toString(), QString("Topic or metric name"));
        for (const QString& key : {"min", "max", "color", "unit"})
            QCOMPARE(Field(mqtt, key).value("visibleWhen").toMap(), Map({{"key", "publishAs"}, {"notEquals", "Metric"}}));
        QCOMPARE(Field(mqtt, "historySource").value("visibleWhen").toMap(),
                 Map({{"key", "dashboardMode"}, {"equals", "Include"}}));
        QCOMPARE(Field(mqtt, "historySource").value("options").toList(),
                 QVariantList({Map{{"label", "H / h"}, {"value", kHistorySource}}}));
        QCOMPARE(OptionValues(Field(mqtt, "sparkplugDataType")).size(), 13);

        QCOMPARE(viewModel->tagsLinkOpenTagForm("M", "nope"),
                 Map({{"ok", false}, {"error", "Selected tag does not exist."}}));
        QCOMPARE(viewModel->tagsLinkOpenTagForm("Q", "t"), Map({{"ok", false}, {"error", "Protocol does not exist."}}));
    }

    void ScriptValuesOfATag_data()
    {
        QTest::addColumn<Map>("script");
        QTest::addColumn<Map>("values");
        QTest::addColumn<bool>("hasScript");
        QTest::newRow("none") << Map{} << Map{{"scriptPath", ""}, {"scriptInputs", ""}, {"scriptTimeout", 3000},
                                              {"scriptReturnType", 1}, {"scriptEnabled", true}}
                              << false;
        QTest::newRow("arguments as a list, bad numbers")
            << Map{{"ScriptArgsText", "  "}, {"ScriptArgs", QStringList{"-a", "b"}}, {"ScriptTimeout", 0},
                   {"ScriptReturnType", 7}}
            << Map{{"scriptInputs", "-a b"}, {"scriptTimeout", 3000}, {"scriptReturnType", 1}} << true;
        QTest::newRow("stored settings") << Map{{"ScriptPath", "/s"}, {"ScriptCommand", "python3"},
                                                {"ScriptArgsText", " -x 1 "}, {"ScriptTimeout", 5000},
                                                {"ScriptReturnType", 0}, {"ScriptEnabled", false}}
                                         << Map{{"scriptPath", "/s"}, {"scriptCommand", "python3"},
                                                {"scriptInputs", "-x 1"}, {"scriptTimeout", 5000},
                                                {"scriptReturnType", 0}, {"scriptEnabled", false}}
                                         << true;
    }

    void ScriptValuesOfATag()
    {
        QFETCH(Map, script);
        QFETCH(Map, values);
        QFETCH(bool, hasScript);
        Start(Type(ProtocolType::Serial), {}, {{"Variable", "k"}, {"ScriptConfig", script}});
        const Map form = viewModel->tagsLinkOpenTagForm("P", "t");
        QCOMPARE(form.value("hasScript").toBool(), hasScript);
        QString difference;
        QVERIFY2(Holds(form.value("values").toMap(), values, difference), qPrintable(difference));
    }

    void SubmissionBecomesTheDriversSettings_data();
    void SubmissionBecomesTheDriversSettings();

    void OpenedFormSubmitsBackUnchanged_data();
    void OpenedFormSubmitsBackUnchanged();

    void RefusedSubmissionChangesNothing_data();
    void RefusedSubmissionChangesNothing();

    void SubmissionMovesTheSelections();

    void LinkScriptFormAddressesTheSelectedLink();
    void LinkScriptIsStoredOnTheForwardLinkOnly();
};

void TagFormsTest::SubmissionBecomesTheDriversSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Map>("settings");
    QTest::addColumn<Map>("stored");
    QTest::addColumn<Map>("values");
    QTest::addColumn<Map>("expected");

    const Map dashboards = {{"MqttDashboardEnabled", true}};
    const Map keep = {{"Note", "kept"}};

    QTest::newRow("Modbus client") << Type(ProtocolType::ModbusTcpClient) << Map{} << keep
                                   << Map{{"name", "t"}, {"address", "65535"}, {"registerType", 3}, {"id", 247}}
                                   << Map{{"Note", "kept"}, {"Address", 65535}, {"RegisterType", 3}, {"Id", 247}};
    QTest::newRow("Modbus address text reads 0") << Type(ProtocolType::ModbusRtuClient) << Map{} << Map{}
                                                 << Map{{"name", "t"}, {"address", "x"}, {"registerType", 4}, {"id", 1}}
                                                 << Map{{"Address", 0}, {"RegisterType", 4}, {"Id", 1}};
    QTest::newRow("Modbus server drops the id") << Type(ProtocolType::ModbusRtuServer) << Map{} << Map{{"Id", 5}}
                                                << Map{{"name", "t"}, {"address", 7}, {"registerType", 2}}
                                                << Map{{"Address", 7}, {"RegisterType", 2}};
    QTest::newRow("EtherNet/IP DINT ends at the assembly's end")
        << Type(ProtocolType::EthernetIpScanner) << Map{} << Map{{"Variable", "v"}, {"Method", "GET"}}
        << Map{{"name", "t"}, {"assembly", "Input"}, {"offset", 28}, {"dataType", " dint "}, {"bit", 5}}
        << Map{{"Assembly", "Input"}, {"Offset", 28}, {"DataType", "DINT"}, {"Bit", 0}};
    QTest::newRow("EtherNet/IP BOOL in a small output")
        << Type(ProtocolType::EthernetIpAdapter) << Map{{"OutputSize", 4}} << Map{}
        << Map{{"name", "t"}, {"assembly", "Output"}, {"offset", 3}, {"dataType", "BOOL"}, {"bit", 7}}
        << Map{{"Assembly", "Output"}, {"Offset", 3}, {"DataType", "BOOL"}, {"Bit", 7}};
    QTest::newRow("S7 client STRING without a length")
        << Type(ProtocolType::S7Client) << Map{} << Map{{"Bit", 3}}
        << Map{{"name", "t"}, {"area", "db"}, {"dbNumber", 3}, {"offset", 10}, {"dataType", "string"}}
        << Map{{"Area", "DB"}, {"DbNumber", 3}, {"Offset", 10}, {"DataType", "STRING"}, {"Length", 254},
               {"Access", "ReadOnly"}};
    QTest::newRow("S7 client from DB to M with a write access")
        << Type(ProtocolType::S7Client) << Map{} << Map{{"Area", "DB"}, {"DbNumber", 4}}
        << Map{{"name", "t"}, {"area", "M"}, {"dbNumber", 4}, {"offset", 2}, {"dataType", "BOOL"}, {"bit", "6"},
               {"length", 9}, {"access", "ReadWrite"}}
        << Map{{"Area", "M"}, {"Offset", 2}, {"DataType", "BOOL"}, {"Bit", 6}, {"Access", "ReadWrite"}};
    QTest::newRow("S7 server never stores access")
        << Type(ProtocolType::S7Server) << Map{} << Map{{"Access", "ReadOnly"}}
        << Map{{"name", "t"}, {"area", "T"}, {"offset", 10}, {"dataType", "WORD"}, {"access", "ReadWrite"}}
        << Map{{"Area", "T"}, {"Offset", 10}, {"DataType", "WORD"}};
    QTest::newRow("S7 STRING length") << Type(ProtocolType::S7Server) << Map{} << Map{}
                                      << Map{{"name", "t"}, {"area", "Q"}, {"offset", 0}, {"dataType", "STRING"},
                                             {"length", 10}}
                                      << Map{{"Area", "Q"}, {"Offset", 0}, {"DataType", "STRING"}, {"Length", 10}};
    QTest::newRow("OPC UA client node id") << Type(ProtocolType::OpcUaClient) << Map{} << Map{}
                                           << Map{{"name", "t"}, {"variable", "  ns=2;s=Line 1 "}}
                                           << Map{{"Variable", "ns=2;s=Line 1"}};
    QTest::newRow("OPC UA server takes a bare name") << Type(ProtocolType::OpcUaServer) << Map{} << Map{}
                                                     << Map{{"name", "t"}, {"variable", "Temperature"}}
                                                     << Map{{"Variable", "Temperature"}};
    QTest::newRow("REST method upper case") << Type(ProtocolType::RestApiClient) << Map{} << Map{}
                                            << Map{{"name", "t"}, {"variable", "/v1/x"}, {"method", " post "}}
                                            << Map{{"Variable", "/v1/x"}, {"Method", "POST"}};
    QTest::newRow("SQL drops the others' settings")
        << Type(ProtocolType::SqlDatabase) << Map{} << Map{{"Variable", "v"}, {"Method", "GET"}, {"Note", "kept"}}
        << Map{{"name", "t"}} << Map{{"Note", "kept"}};
    QTest::newRow("Serial keeps dashboard settings") << Type(ProtocolType::Serial) << Map{} << Map{{"Color", "#000000"}}
                                                     << Map{{"name", "t"}, {"variable", "k"}}
                                                     << Map{{"Color", "#000000"}, {"Variable", "k"}};
    QTest::newRow("Sparkplug metric without a device")
        << Type(ProtocolType::Mqtt) << Map{{"SparkplugEnabled", true}} << Map{{"SparkplugDevice", "d"}}
        << Map{{"name", "t"}, {"variable", "m1"}, {"publishAs", "Metric"}, {"sparkplugDataType", "Int32"},
               {"sparkplugDevice", "  "}}
        << Map{{"Variable", "m1"}, {"SparkplugMetric", true}, {"SparkplugDataType", "Int32"}};
    QTest::newRow("Sparkplug plain topic drops the metric")
        << Type(ProtocolType::Mqtt) << Map{{"SparkplugEnabled", true}}
        << Map{{"SparkplugMetric", true}, {"SparkplugDataType", "Int8"}, {"SparkplugDevice", "d"}}
        << Map{{"name", "t"}, {"variable", "a/b"}, {"publishAs", "Topic"}} << Map{{"Variable", "a/b"}};
    QTest::newRow("Sparkplug metric is no dashboard tag")
        << Type(ProtocolType::Mqtt) << Map{{"SparkplugEnabled", true}, {"MqttDashboardEnabled", true}}
        << Map{{"DashboardMode", "Include"}, {"Unit", "V"}}
        << Map{{"name", "t"}, {"variable", "m"}, {"publishAs", "Metric"}, {"dashboardMode", "Include"}}
        << Map{{"Variable", "m"}, {"SparkplugMetric", true}, {"SparkplugDataType", "Double"}};
    QTest::newRow("dashboard with history")
        << Type(ProtocolType::Mqtt) << dashboards << Map{}
        << Map{{"name", "t"}, {"variable", "plant/temp"}, {"dashboardMode", "Include"}, {"historySource", kHistorySource},
               {"min", " -1.5 "}, {"max", "2"}, {"color", " #a1B2c3 "}, {"unit", " V "}}
        << Map{{"Variable", "plant/temp"}, {"DashboardMode", "Include"}, {"DashboardHistoryProtocol", "H"},
               {"DashboardHistoryTag", "h"}, {"Min", -1.5}, {"Max", 2.0}, {"Color", "#a1B2c3"}, {"Unit", "V"}};
    QTest::newRow("dashboard defaults: colour given, blank bounds dropped, unit kept")
        << Type(ProtocolType::Mqtt) << dashboards
        << Map{{"Min", 1}, {"Max", 2}, {"Unit", "V"}, {"DashboardHistoryProtocol", "H"}, {"DashboardHistoryTag", "h"}}
        << Map{{"name", "t"}, {"variable", "a"}, {"min", " "}}
        << Map{{"Variable", "a"}, {"DashboardMode", "Ignore"}, {"Color", "#2f7dd7"}, {"Unit", "V"}};
    QTest::newRow("dashboard empty colour removes it")
        << Type(ProtocolType::Mqtt) << dashboards << Map{{"Color", "#000000"}}
        << Map{{"name", "t"}, {"variable", "a"}, {"dashboardMode", "Ignore"}, {"color", ""}}
        << Map{{"Variable", "a"}, {"DashboardMode", "Ignore"}};
    QTest::newRow("renamed tag renames its script")
        << Type(ProtocolType::SocketTcpIp) << Map{} << Map{{"ScriptConfig", Map{{"ScriptPath", "/old"}, {"Extra", 1}}}}
        << Map{{"name", "t2"}, {"variable", "k"}, {"scriptPath", "/s"}, {"scriptCommand", "sh"},
               {"scriptInputs", " -a   b "}}
        << Map{{"Variable", "k"},
               {"ScriptConfig", Map{{"Extra", 1}, {"ScriptName", "P::t2"}, {"ScriptPath", "/s"}, {"ScriptCommand", "sh"},
                                    {"ScriptArgs", QStringList{"-a", "b"}}, {"ScriptArgsText", "-a   b"},
                                    {"ScriptTimeout", 3000}, {"ScriptReturnType", 1}, {"ScriptEnabled", true}}}};
    QTest::newRow("script texts left out keep the script")
        << Type(ProtocolType::SocketTcpIp) << Map{} << Map{{"ScriptConfig", Map{{"ScriptPath", "/old"}}}}
        << Map{{"name", "t"}, {"variable", "k"}} << Map{{"Variable", "k"}, {"ScriptConfig", Map{{"ScriptPath", "/old"}}}};
    QTest::newRow("empty script texts remove the script")
        << Type(ProtocolType::SocketTcpIp) << Map{} << Map{{"ScriptConfig", Map{{"ScriptPath", "/old"}}}}
        << Map{{"name", "t"}, {"variable", "k"}, {"scriptPath", " "}} << Map{{"Variable", "k"}};
    const QString longest(128, QChar('n'));
    QTest::newRow("a name of 128 characters") << Type(ProtocolType::Serial) << Map{} << Map{}
                                              << Map{{"name", longest}, {"variable", QString(1024, QChar('v'))}}
                                              << Map{{"Variable", QString(1024, QChar('v'))}};
}

void TagFormsTest::SubmissionBecomesTheDriversSettings()
{
    QFETCH(int, type);
    QFETCH(Map, settings);
    QFETCH(Map, stored);
    QFETCH(Map, values);
    QFETCH(Map, expected);
    Start(type, settings, stored);

    const Map state = viewModel->tagsLinkSubmitTagForm("P", "t", values);
    QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("formError").toString()));
    QVERIFY(state.contains("destinationRows"));
    QCOMPARE(Save(), Map({{"ok", true}}));
    const QString name = values.value("name").toString();
    QCOMPARE(Stored("P", name), expected);
    if (name != "t")
        QVERIFY(!Manager().Instances().value("P")->GetProperties().result().tags.contains("t"));
}

void TagFormsTest::OpenedFormSubmitsBackUnchanged_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Map>("settings");
    QTest::addColumn<Map>("stored");

    const Map script = {{"ScriptName", "P::t"}, {"ScriptPath", "/s"}, {"ScriptCommand", "sh"},
                        {"ScriptArgs", QStringList{"-x"}}, {"ScriptArgsText", "-x"}, {"ScriptTimeout", 5000},
                        {"ScriptReturnType", 0}, {"ScriptEnabled", false}};
    QTest::newRow("Modbus client") << Type(ProtocolType::ModbusTcpClient) << Map{{"id", 3}}
                                   << Map{{"Address", 12}, {"RegisterType", 1}, {"Id", 9}};
    QTest::newRow("Modbus server") << Type(ProtocolType::ModbusTcpServer) << Map{}
                                   << Map{{"Address", 65535}, {"RegisterType", 4}};
    QTest::newRow("EtherNet/IP") << Type(ProtocolType::EthernetIpAdapter) << Map{{"InputSize", 8}}
                                 << Map{{"Assembly", "Input"}, {"Offset", 4}, {"DataType", "REAL"}, {"Bit", 0}};
    QTest::newRow("S7 client with a script")
        << Type(ProtocolType::S7Client) << Map{}
        << Map{{"Area", "DB"}, {"DbNumber", 7}, {"Offset", 20}, {"DataType", "BOOL"}, {"Bit", 5},
               {"Access", "ReadWrite"}, {"ScriptConfig", script}};
    QTest::newRow("S7 server STRING") << Type(ProtocolType::S7Server) << Map{}
                                      << Map{{"Area", "I"}, {"Offset", 1}, {"DataType", "STRING"}, {"Length", 30}};
    QTest::newRow("SQL") << Type(ProtocolType::SqlDatabase) << Map{} << Map{};
    QTest::newRow("REST") << Type(ProtocolType::RestApiClient) << Map{}
                          << Map{{"Variable", "/x"}, {"Method", "PATCH"}};
    QTest::newRow("OPC UA client") << Type(ProtocolType::OpcUaClient) << Map{} << Map{{"Variable", "ns=3;i=1001"}};
    QTest::newRow("Sparkplug metric on a dashboard protocol")
        << Type(ProtocolType::Mqtt) << Map{{"SparkplugEnabled", true}, {"MqttDashboardEnabled", true}}
        << Map{{"Variable", "m"}, {"SparkplugMetric", true}, {"SparkplugDataType", "Float"},
               {"SparkplugDevice", "d1"}};
    QTest::newRow("dashboard tag with history")
        << Type(ProtocolType::Mqtt) << Map{{"MqttDashboardEnabled", true}}
        << Map{{"Variable", "plant/t"}, {"DashboardMode", "Include"}, {"DashboardHistoryProtocol", "H"},
               {"DashboardHistoryTag", "h"}, {"Min", 0.5}, {"Max", 9.0}, {"Color", "#102030"}, {"Unit", "bar"}};
}

void TagFormsTest::OpenedFormSubmitsBackUnchanged()
{
    QFETCH(int, type);
    QFETCH(Map, settings);
    QFETCH(Map, stored);
    Start(type, settings, stored);

    const Map form = viewModel->tagsLinkOpenTagForm("P", "t");
    const Map state = viewModel->tagsLinkSubmitTagForm("P", "t", form.value("values").toMap());
    QVERIFY2(state.value("ok").toBool(), qPrintable(state.value("formError").toString()));
    QCOMPARE(viewModel->tagsLinkOpenTagForm("P", "t"), form);
    QCOMPARE(Save(), Map({{"ok", true}}));
    QCOMPARE(Stored("P", "t"), stored);
}


void TagFormsTest::RefusedSubmissionChangesNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Map>("settings");
    QTest::addColumn<Map>("other");
    QTest::addColumn<QString>("original");
    QTest::addColumn<Map>("values");
    QTest::addColumn<QString>("error");

    const int serial = Type(ProtocolType::Serial);
    const int modbus = Type(ProtocolType::ModbusTcpClient);
    const int ethernetIp = Type(ProtocolType::EthernetIpScanner);
    const int s7 = Type(ProtocolType::S7Client);
    const int opcUa = Type(ProtocolType::OpcUaClient);
    const int mqtt = Type(ProtocolType::Mqtt);
    const Map sparkplug = {{"SparkplugEnabled", true}};
    const Map dashboards = {{"MqttDashboardEnabled", true}};
    const Map metricM = {{"SparkplugMetric", true}, {"Variable", "m"}};
    const QString nodeIdError = "Node id is not valid; write it like ns=2;s=Name or ns=2;i=1001.";
    const QString historyError =
        "Create a link from this MQTT tag to a SQL database tag, then select it as the history source.";
    const QString unlinked = "The selected SQL history link is no longer enabled.";
    const QString colorError = "Color must use #RRGGBB format.";
    const auto modbusWith = [](const QString& key, const QVariant& value) {
        Map values{{"name", "t"}, {"address", 1}, {"registerType", 4}, {"id", 1}};
        values.insert(key, value);
        return values;
    };
    const auto s7With = [](const Map& changes) {
        Map values{{"name", "t"}, {"area", "DB"}, {"dbNumber", 1}, {"offset", 0}, {"dataType", "INT"}};
        values.insert(changes);
        return values;
    };
    const auto variable = [](const QVariant& text) { return Map{{"name", "t"}, {"variable", text}}; };
    const auto dashboard = [](const Map& changes) {
        Map values{{"name", "t"}, {"variable", "a/b"}, {"dashboardMode", "Include"}, {"historySource", "H::h"}};
        values.insert(changes);
        return values;
    };
    const auto script = [](const Map& changes) {
        Map values{{"name", "t"}, {"variable", "k"}};
        values.insert(changes);
        return values;
    };

    // Names and texts bounded before they reach link keys and driver settings.
    QTest::newRow("blank name") << serial << Map{} << Map{} << "t" << Map{{"name", "  "}, {"variable", "k"}}
                                << "Tag name is required.";
    QTest::newRow("name over 128 characters")
        << serial << Map{} << Map{} << "t" << Map{{"name", QString(129, QChar('n'))}, {"variable", "k"}}
        << "Tag names cannot be longer than 128 characters.";
    QTest::newRow("name with a bell") << serial << Map{} << Map{} << "t" << Map{{"name", "a\u0007b"}, {"variable", "k"}}
                                      << "Tag names cannot contain control characters.";
    QTest::newRow("name with a line break") << serial << Map{} << Map{} << "" << Map{{"name", "a\nb"}, {"variable", "k"}}
                                            << "Tag names cannot contain control characters.";
    QTest::newRow("name with ::") << serial << Map{} << Map{} << "t" << Map{{"name", "a::b"}, {"variable", "k"}}
                                  << "Tag names cannot contain '::'.";
    QTest::newRow("name taken") << serial << Map{} << Map{} << "t" << Map{{"name", "u"}, {"variable", "k"}}
                                << "Tag name already exists.";
    QTest::newRow("variable over 1024 characters") << serial << Map{} << Map{} << "t"
                                                   << variable(QString(1025, QChar('v')))
                                                   << "Variable cannot be longer than 1024 characters.";
    QTest::newRow("edited tag that is gone") << serial << Map{} << Map{} << "gone" << variable("k")
                                             << "Selected tag does not exist.";

    QTest::newRow("register address above 65535") << modbus << Map{} << Map{} << "t" << modbusWith("address", 65536)
                                                   << "Register address must be between 0 and 65535.";
    QTest::newRow("negative register address") << modbus << Map{} << Map{} << "t" << modbusWith("address", -1)
                                               << "Register address must be between 0 and 65535.";
    QTest::newRow("server id 0") << modbus << Map{} << Map{} << "t" << modbusWith("id", 0)
                                 << "Address must be between 1 and 247.";
    QTest::newRow("server id 248") << modbus << Map{} << Map{} << "t" << modbusWith("id", 248)
                                   << "Address must be between 1 and 247.";

    QTest::newRow("assembly in lower case") << ethernetIp << Map{} << Map{} << "t"
                                            << Map{{"name", "t"}, {"assembly", "input"}, {"offset", 0},
                                                   {"dataType", "INT"}}
                                            << "Invalid EtherNet/IP tag: Assembly must be Input or Output";
    QTest::newRow("item past the assembly") << ethernetIp << Map{{"InputSize", 8}} << Map{} << "t"
                                            << Map{{"name", "t"}, {"assembly", "Input"}, {"offset", 6},
                                                   {"dataType", "REAL"}}
                                            << "Invalid EtherNet/IP tag: Tag 't' does not fit in the configured assembly";

    QTest::newRow("unknown S7 area") << s7 << Map{} << Map{} << "t" << s7With({{"area", "X"}})
                                     << "Invalid S7 tag: Tag 't': Area must be one of DB, I, Q, M, T, C";
    QTest::newRow("data block 0") << s7 << Map{} << Map{} << "t" << s7With({{"dbNumber", 0}})
                                  << "Invalid S7 tag: Tag 't': DbNumber must be between 1 and 65535";
    QTest::newRow("timer as INT") << s7 << Map{} << Map{} << "t" << s7With({{"area", "T"}})
                                  << "Invalid S7 tag: Tag 't': timers and counters only support WORD";
    QTest::newRow("STRING of 255") << s7 << Map{} << Map{} << "t" << s7With({{"dataType", "STRING"}, {"length", 255}})
                                   << "Invalid S7 tag: Tag 't': STRING Length must be between 1 and 254";
    QTest::newRow("S7 access unknown") << s7 << Map{} << Map{} << "t" << s7With({{"access", "Write"}})
                                       << "Invalid S7 tag: Tag 't': Access must be ReadOnly or ReadWrite";

    QTest::newRow("node id without a form") << opcUa << Map{} << Map{} << "t" << variable("Temperature") << nodeIdError;
    QTest::newRow("node id of an unknown kind") << opcUa << Map{} << Map{} << "t" << variable("ns=2;x=1") << nodeIdError;
    QTest::newRow("node id namespace too large") << opcUa << Map{} << Map{} << "t" << variable("ns=70000;i=1")
                                                 << nodeIdError;
    QTest::newRow("server node id past 32 bits") << Type(ProtocolType::OpcUaServer) << Map{} << Map{} << "t"
                                                 << variable("ns=1;i=99999999999") << nodeIdError;
    QTest::newRow("empty MQTT topic") << mqtt << Map{} << Map{} << "t" << variable("  ") << "Variable cannot be empty.";
    QTest::newRow("empty REST method") << Type(ProtocolType::RestApiClient) << Map{} << Map{} << "t"
                                       << Map{{"name", "t"}, {"variable", "/x"}, {"method", " "}}
                                       << "Method cannot be empty.";

    QTest::newRow("metric name used twice")
        << mqtt << sparkplug << metricM << "t" << Map{{"name", "t"}, {"variable", "m"}, {"publishAs", "Metric"}}
        << "Invalid Sparkplug B metric: Tag \"u\": metric name \"m\" is already used";
    QTest::newRow("unknown metric type")
        << mqtt << sparkplug << Map{} << "t"
        << Map{{"name", "t"}, {"variable", "m"}, {"publishAs", "Metric"}, {"sparkplugDataType", "Int9"}}
        << "Invalid Sparkplug B metric: Tag \"t\": unknown Sparkplug data type \"Int9\"";

    QTest::newRow("dashboard mode unknown") << mqtt << dashboards << Map{} << "t" << dashboard({{"dashboardMode", "Yes"}})
                                            << "Choose whether this tag is shown on the dashboard.";
    QTest::newRow("history source empty") << mqtt << dashboards << Map{} << "t" << dashboard({{"historySource", ""}})
                                          << historyError;
    QTest::newRow("history source without protocol") << mqtt << dashboards << Map{} << "t"
                                                     << dashboard({{"historySource", "::h"}}) << historyError;
    QTest::newRow("history source without tag") << mqtt << dashboards << Map{} << "t"
                                                << dashboard({{"historySource", "H::"}}) << historyError;
    QTest::newRow("history source not linked") << mqtt << dashboards << Map{} << "t"
                                               << dashboard({{"historySource", "H::x"}}) << unlinked;
    QTest::newRow("history on a new tag") << mqtt << dashboards << Map{} << ""
                                          << dashboard({{"name", "new"}}) << unlinked;
    QTest::newRow("colour of five digits") << mqtt << dashboards << Map{} << "t" << dashboard({{"color", "#12345"}})
                                           << colorError;
    QTest::newRow("colour of seven digits") << mqtt << dashboards << Map{} << "t" << dashboard({{"color", "#1234567"}})
                                            << colorError;
    QTest::newRow("colour without #") << mqtt << dashboards << Map{} << "t" << dashboard({{"color", "123456"}})
                                      << colorError;
    QTest::newRow("colour not hexadecimal") << mqtt << dashboards << Map{} << "t" << dashboard({{"color", "#12345g"}})
                                            << colorError;
    QTest::newRow("minimum above maximum") << mqtt << dashboards << Map{} << "t"
                                           << dashboard({{"min", "10"}, {"max", "2.5"}})
                                           << "Min value must not be greater than Max value.";

    QTest::newRow("script without a command") << serial << Map{} << Map{} << "t" << script({{"scriptPath", "/s"}})
                                              << "Script command is required.";
    QTest::newRow("script command without a path") << serial << Map{} << Map{} << "t"
                                                   << script({{"scriptCommand", "sh"}})
                                                   << "Script folder/path is required.";
    QTest::newRow("script timeout 0") << serial << Map{} << Map{} << "t"
                                      << script({{"scriptPath", "/s"}, {"scriptCommand", "sh"}, {"scriptTimeout", 0}})
                                      << "Timeout must be greater than 0.";
    QTest::newRow("script output type 4")
        << serial << Map{} << Map{} << "t"
        << script({{"scriptPath", "/s"}, {"scriptCommand", "sh"}, {"scriptReturnType", 4}}) << "Invalid output type.";
}

void TagFormsTest::RefusedSubmissionChangesNothing()
{
    QFETCH(int, type);
    QFETCH(Map, settings);
    QFETCH(Map, other);
    QFETCH(QString, original);
    QFETCH(Map, values);
    QFETCH(QString, error);
    const Map stored = {{"Kept", "as stored"}, {"ScriptConfig", Map{{"ScriptPath", "/kept"}}}};
    Start(type, settings, stored, other);
    const Map stateBefore = viewModel->tagsLinkState();
    const Map formBefore = viewModel->tagsLinkOpenTagForm("P", "t");

    QCOMPARE(viewModel->tagsLinkSubmitTagForm("P", original, values), Map({{"ok", false}, {"formError", error}}));
    QCOMPARE(viewModel->tagsLinkOpenTagForm("P", "t"), formBefore);
    QCOMPARE(viewModel->tagsLinkState(), stateBefore);
    QCOMPARE(Save(), Map({{"ok", true}}));
    const ProtocolData saved = Manager().Instances().value("P")->GetProperties().result();
    QCOMPARE(saved.tags.keys(), QStringList({"t", "u"}));
    QCOMPARE(saved.tags.value("t").customData, stored);
    QCOMPARE(saved.tags.value("u").customData, other);
}

void TagFormsTest::SubmissionMovesTheSelections()
{
    Add("E", ProtocolType::Serial, {}, {});
    Start(Type(ProtocolType::Serial), {}, {{"Variable", "k"}});
    Map state = viewModel->tagsLinkState();
    QCOMPARE(state.value("senderTag").toString(), QString("t"));
    QCOMPARE(state.value("managedTag").toString(), QString("t"));

    // A renamed tag stays selected under its new name, and its links go with it.
    state = viewModel->tagsLinkSubmitTagForm("P", " t ", {{"name", " t2 "}, {"variable", "k"}});
    QCOMPARE(state.value("senderTag").toString(), QString("t2"));
    QCOMPARE(state.value("managedTag").toString(), QString("t2"));
    QCOMPARE(state.value("senderTags").toStringList(), QStringList({"t2", "u"}));

    // A new tag becomes the managed tag; the sender tag only follows when
    // none was selected.
    state = viewModel->tagsLinkSubmitTagForm("P", "", {{"name", "a"}, {"variable", "k"}});
    QCOMPARE(state.value("senderTag").toString(), QString("t2"));
    QCOMPARE(state.value("managedTag").toString(), QString("a"));
    viewModel->tagsLinkSelectSenderProtocol("E");
    viewModel->tagsLinkSelectTagManagementProtocol("E");
    state = viewModel->tagsLinkSubmitTagForm("E", "", {{"name", "x"}, {"variable", "k"}});
    QCOMPARE(state.value("senderTag").toString(), QString("x"));
    QCOMPARE(state.value("managedTag").toString(), QString("x"));

    QCOMPARE(Save(), Map({{"ok", true}}));
    const ProtocolData saved = Manager().Instances().value("P")->GetProperties().result();
    QCOMPARE(saved.tags.keys(), QStringList({"a", "t2", "u"}));
    QCOMPARE(saved.tags.value("t2").links.keys(), QStringList({"H::h"}));
}

void TagFormsTest::LinkScriptFormAddressesTheSelectedLink()
{
    Start(Type(ProtocolType::Serial), {}, {});
    const auto formError = [](const QString& text) { return Map{{"ok", false}, {"formError", text}}; };
    QCOMPARE(viewModel->tagsLinkOpenLinkScriptForm("  "), formError("Destination tag is required."));
    QCOMPARE(viewModel->tagsLinkOpenLinkScriptForm("u"), formError("Enable the link before configuring script."));
    QCOMPARE(viewModel->tagsLinkSubmitLinkScriptForm("u", {{"scriptPath", "/s"}, {"scriptCommand", "sh"}}),
             formError("Enable the link before configuring script."));

    // Links within the sender's own protocol.
    viewModel->tagsLinkSelectDestinationProtocol("P");
    QVERIFY(viewModel->tagsLinkSetLink("u", true).value("ok").toBool());
    const Map form = viewModel->tagsLinkOpenLinkScriptForm(" u ");
    QCOMPARE(form.keys(), QStringList({"destinationTag", "hasScript", "ok", "title", "values"}));
    QCOMPARE(form.value("title").toString(), QString("Configure Link Script"));
    QCOMPARE(form.value("destinationTag").toString(), QString("u"));
    QCOMPARE(form.value("hasScript").toBool(), false);
    QCOMPARE(form.value("values").toMap(), Map({{"scriptPath", ""}, {"scriptCommand", ""}, {"scriptInputs", ""},
                                                {"scriptTimeout", 3000}, {"scriptReturnType", 1},
                                                {"scriptEnabled", true}}));

    // Refused scripts leave the link without one.
    QCOMPARE(viewModel->tagsLinkSubmitLinkScriptForm("u", {{"scriptCommand", "sh"}}),
             formError("Script folder/path is required."));
    QCOMPARE(viewModel->tagsLinkSubmitLinkScriptForm("u", {{"scriptPath", "/s"}, {"scriptCommand", " "}}),
             formError("Script command is required."));
    QCOMPARE(viewModel->tagsLinkOpenLinkScriptForm("u"), form);
    QCOMPARE(Save(), Map({{"ok", true}}));
    QCOMPARE(Manager().Instances().value("P")->GetProperties().result().tags.value("t").links.value("P::u").scriptConfig,
             Map());
}

void TagFormsTest::LinkScriptIsStoredOnTheForwardLinkOnly()
{
    ProtocolData p = Protocol("P", ProtocolType::Serial, {}, {{"t", {}}});
    ProtocolData q = Protocol("Q", ProtocolType::Serial, {}, {{"q", {}}});
    Link(p, "t", "Q", "q", {{"ScriptPath", "/old"}, {"ScriptCommand", "sh"}, {"Custom", 1}});
    Link(q, "q", "P", "t", {{"ScriptPath", "/back"}});
    Create(p);
    Create(q);
    const auto Links = [this](const QString& protocol, const QString& tag) {
        return Manager().Instances().value(protocol)->GetProperties().result().tags.value(tag).links;
    };
    const auto Row = [](const Map& state) { return state.value("destinationRows").toList().value(0).toMap(); };

    QVERIFY(viewModel->tagsLinkOpen("P").value("ok").toBool());
    Map state = viewModel->tagsLinkSelectDestinationProtocol("Q");
    QCOMPARE(Row(state).value("hasScript").toBool(), true);
    QCOMPARE(viewModel->tagsLinkOpenLinkScriptForm("q").value("values").toMap().value("scriptPath").toString(),
             QString("/old"));
    state = viewModel->tagsLinkSubmitLinkScriptForm(
        " q ", {{"scriptPath", " /s "}, {"scriptCommand", "python3"}, {"scriptInputs", "a  b"}, {"scriptTimeout", 100},
                {"scriptReturnType", 2}, {"scriptEnabled", false}});
    QVERIFY(state.value("ok").toBool());
    QCOMPARE(Row(state), Map({{"tag", "q"}, {"label", "q"}, {"linked", true}, {"bidirectional", true},
                              {"hasScript", true}}));
    QCOMPARE(Save(), Map({{"ok", true}}));
    const Map script = {{"Custom", 1}, {"ScriptName", "P::t::Q::q"}, {"ScriptPath", "/s"},
                        {"ScriptCommand", "python3"}, {"ScriptArgs", QStringList{"a", "b"}}, {"ScriptArgsText", "a  b"},
                        {"ScriptTimeout", 100}, {"ScriptReturnType", 2}, {"ScriptEnabled", false}};
    QCOMPARE(Links("P", "t").value("Q::q").scriptConfig, script);
    QCOMPARE(Links("Q", "q").value("P::t").scriptConfig, Map({{"ScriptPath", "/back"}}));

    // Removing the script keeps the link, and takes the form's unseen keys too.
    QVERIFY(viewModel->tagsLinkOpen("P").value("ok").toBool());
    viewModel->tagsLinkSelectDestinationProtocol("Q");
    state = viewModel->tagsLinkSubmitLinkScriptForm("q", {{"scriptPath", ""}, {"scriptCommand", ""}, {"scriptInputs", ""}});
    QCOMPARE(Row(state).value("linked").toBool(), true);
    QCOMPARE(Row(state).value("hasScript").toBool(), false);
    QCOMPARE(Save(), Map({{"ok", true}}));
    QVERIFY(Links("P", "t").contains("Q::q"));
    QCOMPARE(Links("P", "t").value("Q::q").scriptConfig, Map());
    QCOMPARE(Links("Q", "q").value("P::t").scriptConfig, Map({{"ScriptPath", "/back"}}));
}

QTEST_MAIN(TagFormsTest)
#include "tag_forms_test.moc"
