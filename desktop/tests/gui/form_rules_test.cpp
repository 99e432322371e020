// The form rules over the sixteen protocol schemas and the links editor's
// tag and script forms: what is shown and required as other fields change,
// what blocks saving, what a form starts with and what Save hands back.
#include "connections/protocol_form_values.h"
#include "forms/field_checks.h"
#include "forms/field_values.h"
#include "forms/form_conditions.h"
#include "forms/returned_values.h"
#include "forms/schema_cache.h"
#include "forms/script_form_rules.h"
#include "forms/tag_form_rules.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

using form_rules::FieldError;
using form_rules::FieldVisible;

QVariantList Schema(const QString& type)
{
    const QVariantMap answer = form_rules::ProtocolFormSchema(type);
    if (!answer.value("ok").toBool())
        qWarning() << type << answer.value("error");
    return answer.value("fields").toList();
}

QVariantMap Field(const QVariantList& fields, const QString& key)
{
    for (const QVariant& field : fields) {
        if (field.toMap().value("key") == key)
            return field.toMap();
    }
    return {};
}

// The keys of the fields whose message would hold Save back.
QStringList Blocking(const QVariantList& fields, const QVariantMap& values)
{
    QStringList keys;
    for (const QVariant& field : fields) {
        if (!FieldError(field.toMap(), values).isEmpty())
            keys.append(field.toMap().value("key").toString());
    }
    return keys;
}

QVariantMap TagField(const char* type, const QVariantMap& extra = {})
{
    QVariantMap field{{"key", "k"}, {"label", "K"}, {"type", type}, {"required", true}};
    field.insert(extra);
    return field;
}

QVariantMap Shown(const char* how, const char* expected)
{
    return {{"visibleWhen", QVariantMap{{"key", "mode"}, {how, expected}}}};
}

}  // namespace

class FormRulesTest : public QObject {
    Q_OBJECT

private slots:
    void Conditions_data()
    {
        QTest::addColumn<QVariant>("condition");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("holds");
        using Map = QVariantMap;
        QTest::newRow("no condition") << QVariant() << Map{} << true;
        QTest::newRow("empty key") << QVariant(Map{{"key", ""}, {"equals", "x"}}) << Map{} << true;
        QTest::newRow("absent equals is true") << QVariant(Map{{"key", "On"}}) << Map{{"On", "YES"}} << true;
        QTest::newRow("boolean from text") << QVariant(Map{{"key", "On"}, {"equals", true}}) << Map{{"On", "1"}}
                                           << true;
        QTest::newRow("boolean off") << QVariant(Map{{"key", "On"}, {"equals", true}}) << Map{{"On", "off"}} << false;
        QTest::newRow("text") << QVariant(Map{{"key", "Mode"}, {"equals", "Implicit"}}) << Map{{"Mode", "Implicit"}}
                              << true;
        QTest::newRow("text case") << QVariant(Map{{"key", "Mode"}, {"equals", "Implicit"}})
                                   << Map{{"Mode", "implicit"}} << false;
        QTest::newRow("number as text") << QVariant(Map{{"key", "Slot"}, {"equals", 1.0}}) << Map{{"Slot", "1"}}
                                        << true;
        QTest::newRow("notEquals") << QVariant(Map{{"key", "Cpu"}, {"notEquals", "S7-300/400"}})
                                   << Map{{"Cpu", "S7-1200"}} << true;
        QTest::newRow("notEquals same") << QVariant(Map{{"key", "Cpu"}, {"notEquals", "S7-300/400"}})
                                        << Map{{"Cpu", "S7-300/400"}} << false;
    }

    void Conditions()
    {
        QFETCH(QVariant, condition);
        QFETCH(QVariantMap, values);
        QFETCH(bool, holds);
        QCOMPARE(form_rules::ConditionHolds(condition, values), holds);
    }

    // Required fields without a default are empty in a new form, so they
    // block saving until filled; every form ends with the buffer settings,
    // the size shown only while buffering is on.
    void NewFormsBlockOnTheirEmptyRequiredFields_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("blocking");
        const QStringList name{"name"};
        QTest::newRow("modbus_tcp_client") << "modbus_tcp_client" << name;
        QTest::newRow("modbus_tcp_server") << "modbus_tcp_server" << name;
        QTest::newRow("modbus_rtu_client") << "modbus_rtu_client" << QStringList{"name", "Port"};
        QTest::newRow("modbus_rtu_server") << "modbus_rtu_server" << name;
        QTest::newRow("mqtt") << "mqtt" << name;
        QTest::newRow("mqtt_broker") << "mqtt_broker" << name;
        QTest::newRow("socket_tcp_ip") << "socket_tcp_ip" << QStringList{"name", "Ip"};
        QTest::newRow("serial") << "serial" << QStringList{"name", "Port"};
        QTest::newRow("opc_ua_client") << "opc_ua_client" << QStringList{"name", "Ip"};
        QTest::newRow("rest_api_client") << "rest_api_client" << QStringList{"name", "Ip"};
        QTest::newRow("sql_database") << "sql_database" << QStringList{"name", "Ip", "Database"};
        QTest::newRow("opc_ua_server") << "opc_ua_server" << name;
        QTest::newRow("ethernet_ip_scanner") << "ethernet_ip_scanner" << name;
        QTest::newRow("ethernet_ip_adapter") << "ethernet_ip_adapter" << name;
        QTest::newRow("s7_client") << "s7_client" << name;
        QTest::newRow("s7_server") << "s7_server" << name;
    }

    void NewFormsBlockOnTheirEmptyRequiredFields()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, blocking);
        const QVariantList fields = Schema(type);
        QVERIFY(!fields.isEmpty());
        QVariantMap values = form_rules::InitialValues(fields, {});
        QCOMPARE(Blocking(fields, values), blocking);
        QVERIFY(!form_rules::CanSave(fields, values));
        QCOMPARE(form_rules::FormState(fields, values).value("canSave").toBool(), false);
        for (const QString& key : blocking)
            values.insert(key, key == "name" ? "P" : "x");
        QVERIFY2(form_rules::CanSave(fields, values), qPrintable(Blocking(fields, values).join(',')));
        QCOMPARE(form_rules::FormState(fields, values).value("canSave").toBool(), true);

        QCOMPARE(fields.at(fields.size() - 2).toMap().value("key").toString(), "BufferWhileDisconnected");
        QCOMPARE(fields.last().toMap().value("key").toString(), "BufferWhileDisconnectedSize");
        const QVariantMap size = fields.last().toMap();
        QVERIFY(!FieldVisible(size, values));
        QCOMPARE(form_rules::FormState(fields, values).value("shown").toList().last().toBool(), false);
        values.insert("BufferWhileDisconnected", true);
        QVERIFY(FieldVisible(size, values));
        QCOMPARE(form_rules::FormState(fields, values).value("shown").toList().last().toBool(), true);
    }

    void SwitchedFields_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("switchKey");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("required");
        QTest::newRow("sparkplug") << "mqtt" << "SparkplugEnabled"
                                   << QStringList{"SparkplugGroupId", "SparkplugEdgeNodeId", "SparkplugUseAliases"}
                                   << QStringList{"SparkplugEdgeNodeId", "SparkplugGroupId"};
        QTest::newRow("ai reports") << "sql_database" << "AiReportsEnabled"
                                    << QStringList{"AiApiKey", "AiApiUrl", "AiApiUseCustomModel"}
                                    << QStringList{"AiApiKey", "AiApiUrl"};
        QTest::newRow("custom model") << "sql_database" << "AiApiUseCustomModel" << QStringList{"AiApiModelName"}
                                      << QStringList{"AiApiModelName"};
    }

    void SwitchedFields()
    {
        QFETCH(QString, type);
        QFETCH(QString, switchKey);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, required);
        const QVariantList fields = Schema(type);
        QVariantMap values = form_rules::InitialValues(fields, {});
        for (const QString& key : Blocking(fields, values))
            values.insert(key, "x");
        for (const QString& key : shown)
            QVERIFY2(!FieldVisible(Field(fields, key), values), qPrintable(key));
        QVERIFY2(form_rules::CanSave(fields, values), "hidden required fields do not block");
        values.insert(switchKey, true);
        for (const QString& key : shown)
            QVERIFY2(FieldVisible(Field(fields, key), values), qPrintable(key));
        QStringList blocking = Blocking(fields, values);
        blocking.sort();
        QCOMPARE(blocking, required);
    }

    void ScannerConditionAttributeHasNoEffect()
    {
        const QVariantList fields = Schema("ethernet_ip_scanner");
        for (const char* mode : {"Implicit", "Explicit"}) {
            QVERIFY(FieldVisible(Field(fields, "RpiMs"), {{"Mode", mode}}));
            QVERIFY(FieldVisible(Field(fields, "PollingTime"), {{"Mode", mode}}));
        }
        QVERIFY(!form_rules::FieldRequired(Field(Schema("s7_client"), "PutGetNote"), {}));
    }

    // A mistyped or out-of-range number is shown and blocks saving; it is
    // never replaced by the field's minimum.
    void Numbers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("on");
        QTest::newRow("mistyped") << "modbus_tcp_server" << "Port" << "15o2" << "Enter a whole number from 1 to 65535."
                                  << "";
        QTest::newRow("above") << "modbus_tcp_server" << "Port" << "70000" << "Enter a whole number from 1 to 65535."
                               << "";
        QTest::newRow("decimal") << "modbus_tcp_server" << "id" << "1.5" << "Enter a whole number from 1 to 247."
                                 << "";
        QTest::newRow("buffer zero") << "mqtt" << "BufferWhileDisconnectedSize" << "0"
                                     << "Enter a whole number from 1 to 1000000." << "BufferWhileDisconnected";
        QTest::newRow("rtu server coils") << "modbus_rtu_server" << "Coils" << "9990" << "" << "";
        QTest::newRow("tcp server coils") << "modbus_tcp_server" << "Coils" << "9990"
                                          << "Enter a whole number from 0 to 999." << "";
        QTest::newRow("in range") << "modbus_tcp_server" << "Port" << " 15602 " << "" << "";
        QTest::newRow("signed") << "modbus_tcp_server" << "Port" << "+15602" << "" << "";
    }

    void Numbers()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, on);
        const QVariantList fields = Schema(type);
        QVariantMap values = form_rules::InitialValues(fields, {{"name", "P"}});
        if (!on.isEmpty())
            values.insert(on, true);
        values.insert(key, typed);
        QCOMPARE(FieldError(Field(fields, key), values), error);
        QCOMPARE(form_rules::CanSave(fields, values), error.isEmpty());
        if (error.isEmpty()) {
            const QVariant returned = form_rules::ReturnedValues(fields, values).value(key);
            QCOMPARE(returned.typeId(), QMetaType::Int);
            QCOMPARE(returned.toInt(), typed.trimmed().toInt());
        }
    }

    void StoredValuesKeepTheirConversion()
    {
        const QVariantList fields = Schema("modbus_tcp_server");
        const QVariantMap values =
            form_rules::InitialValues(fields, {{"name", "Old"}, {"Port", "15o2"}, {"Holdings", 5000}, {"id", "7"}});
        QCOMPARE(values.value("Port").toInt(), 1);
        QCOMPARE(values.value("Holdings").toInt(), 999);
        QCOMPARE(values.value("id").typeId(), QMetaType::Int);
        QCOMPARE(values.value("id").toInt(), 7);
        QCOMPARE(values.value("Ip").toString(), "127.0.0.1");
        const QVariantMap returned = form_rules::ReturnedValues(fields, values);
        QCOMPARE(returned.value("BufferWhileDisconnected"), QVariant(false));
        QCOMPARE(returned.value("BufferWhileDisconnectedSize").toInt(), 500);
    }

    // A choice sets the values it carries with it; one that carries none
    // changes only its own field.
    void PickedChoicesSetTheirValues()
    {
        const QVariantList fields = Schema("s7_client");
        const QVariantMap family = Field(fields, "CpuFamily");
        QVariantMap values = form_rules::InitialValues(fields, {{"name", "Plc"}});
        values = form_rules::ValuesAfterPick(family, values, "S7-1200");
        QCOMPARE(values.value("CpuFamily").toString(), "S7-1200");
        QCOMPARE(values.value("Slot").toInt(), 1);
        QCOMPARE(values.value("name").toString(), "Plc");
        values = form_rules::ValuesAfterPick(family, values, "S7-300/400");
        QCOMPARE(values.value("Slot").toInt(), 2);
        values.insert("Slot", 3);
        values = form_rules::ValuesAfterPick(Field(fields, "name"), values, "Other");
        QCOMPARE(values.value("name").toString(), "Other");
        QCOMPARE(values.value("Slot").toInt(), 3);
    }

    void TagFormSaveAllowed_data()
    {
        QTest::addColumn<QVariantMap>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("text filled") << TagField("text") << QVariant("temp") << "" << true;
        QTest::newRow("text of blanks") << TagField("text") << QVariant("  ") << "" << false;
        QTest::newRow("number zero") << TagField("number") << QVariant(0) << "" << true;
        QTest::newRow("number absent") << TagField("number") << QVariant() << "" << false;
        QTest::newRow("number as letters") << TagField("number") << QVariant("5a") << "" << false;
        QTest::newRow("decimal blank") << TagField("decimal") << QVariant("") << "" << true;
        QTest::newRow("decimal typed") << TagField("decimal") << QVariant("-1.5") << "" << true;
        QTest::newRow("decimal not a number") << TagField("decimal") << QVariant("1,5") << "" << false;
        QTest::newRow("combo never chosen") << TagField("combo") << QVariant() << "" << false;
        QTest::newRow("combo empty") << TagField("combo") << QVariant("") << "" << false;
        QTest::newRow("combo chosen") << TagField("combo") << QVariant(4) << "" << true;
        QTest::newRow("optional text blank") << TagField("text", {{"required", false}}) << QVariant("") << "" << true;
        QTest::newRow("hidden required text blank") << TagField("text", Shown("equals", "Include")) << QVariant("")
                                                    << "" << true;
        QTest::newRow("shown required text blank") << TagField("text", Shown("equals", "Include")) << QVariant("")
                                                   << "Include" << false;
        QTest::newRow("notEquals hides") << TagField("text", Shown("notEquals", "Metric")) << QVariant("")
                                         << "Metric" << true;
    }

    void TagFormSaveAllowed()
    {
        QFETCH(QVariantMap, field);
        QFETCH(QVariant, value);
        QFETCH(QString, mode);
        QFETCH(bool, allowed);
        const QVariantList fields{QVariantMap{{"key", "name"}, {"type", "text"}, {"required", true}}, field};
        const QVariantMap values{{"name", "t"}, {"mode", mode.isEmpty() ? "Ignore" : mode}, {"k", value}};
        QCOMPARE(form_rules::TagFormCanSave(fields, values), allowed);
        const QVariantMap state = form_rules::TagFormState(fields, values);
        QCOMPARE(state.value("canSave").toBool(), allowed);
        QCOMPARE(state.value("shown").toList().last().toBool(),
                 form_rules::ConditionHolds(field.value("visibleWhen"), values));
    }

    void TypedTexts()
    {
        QCOMPARE(form_rules::TypedNumber(""), QVariant(0));
        QCOMPARE(form_rules::TypedNumber("-3"), QVariant(-3));
        QCOMPARE(form_rules::TypedTimeout("0"), 1);
        QCOMPARE(form_rules::TypedTimeout("-20"), 1);
        QCOMPARE(form_rules::TypedTimeout("soon"), 1);
        QCOMPARE(form_rules::TypedTimeout(" 5000 "), 5000);
    }

    void Choices()
    {
        const QVariantList registers{QVariantMap{{"label", "Coils"}, {"value", 2}},
                                     QVariantMap{{"label", "HoldingRegisters"}, {"value", 4}}};
        QCOMPARE(form_rules::TagFormOptionIndex(registers, 4), 1);
        QCOMPARE(form_rules::TagFormOptionIndex(registers, "4"), 1);
        QCOMPARE(form_rules::TagFormOptionIndex(registers, 9), 0);
        QCOMPARE(form_rules::ScriptOutputTypeIndex(3), 3);
        QCOMPARE(form_rules::ScriptOutputTypeIndex(7), 1);
    }

    // The settings the service refuses, from the table its own test reads:
    // the window refuses each of them, with the same rule.
    void RefusesWhatTheServiceRefuses()
    {
        QFile file(QStringLiteral(KORVANE_REFUSED_FORM_SETTINGS));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QVariantMap table = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
        const QVariantList rows = table.value("rows").toList();
        QVERIFY(!rows.isEmpty());
        for (const QVariant& entry : rows) {
            const QVariantMap row = entry.toMap();
            const QString type = row.value("type").toString();
            const QString key = row.value("key").toString();
            const QString rule = row.value("rule").toString();
            const QVariantList fields = Schema(type);
            const QVariantMap field = Field(fields, key);
            QVariantMap values = table.value("types").toMap().value(type).toMap();
            values.insert("name", "Bad");
            values.insert(key, row.value("value"));
            const QByteArray what = (type + " " + key + " " + row.value("value").toString()).toUtf8();
            if (row.value("value") == QString()) {
                // Left empty, the form holds Save back with the field's message.
                const QVariantMap shown = form_rules::InitialValues(fields, values);
                QVERIFY2(!form_rules::CanSave(fields, shown), what.constData());
                QVERIFY2(FieldError(field, shown) == rule, what.constData());
            } else {
                // Handed in whole, as a scan result or a call would.
                const QString refused = protocol_form_values::ValuesProblem(type, values);
                QVERIFY2(refused == field.value("label").toString() + ": " + rule, qPrintable(what + ": " + refused));
            }
        }
    }

    void ScriptValues()
    {
        const QVariantMap expected{{"scriptPath", ""},      {"scriptCommand", ""},
                                   {"scriptInputs", ""},    {"scriptTimeout", 5000},
                                   {"scriptReturnType", 1}, {"scriptEnabled", false}};
        QCOMPARE(form_rules::ScriptFormValuesOf({{"name", "t"}, {"scriptTimeout", 5000}, {"scriptEnabled", false}}),
                 expected);
        QVERIFY(!form_rules::ScriptTimeoutValid({{"scriptTimeout", 0}}));
        QVERIFY(!form_rules::ScriptTimeoutValid({{"scriptTimeout", "x"}}));
        QVERIFY(form_rules::ScriptTimeoutValid({{"scriptTimeout", 1}}));
        QVERIFY(!form_rules::HasScriptText(form_rules::EmptyScriptFormValues()));
        QVERIFY(form_rules::HasScriptText({{"scriptInputs", " -v "}}));
    }
};

QTEST_GUILESS_MAIN(FormRulesTest)
#include "form_rules_test.moc"
