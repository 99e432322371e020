// Connections through the view model against an in-process runtime with
// every driver registered: the catalogue, creating and changing a protocol
// from form values, the refusals, and deleting one with the links to it.
#include "discovery/discovery_results.h"
#include "modal_answers.h"
#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "window/view_model.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString kTaken = QStringLiteral("Please use a name that is not empty or used by other protocol.");

QVariantMap ModbusServer(const QString& name, const QVariant& port = 15020)
{
    return {{"name", name}, {"Ip", "127.0.0.1"}, {"Port", port}, {"id", 1}, {"Holdings", 10}};
}

QVariantMap With(QVariantMap values, const QString& key, const QVariant& value)
{
    values.insert(key, value);
    return values;
}

ProtocolTagLink LinkTo(const QString& protocol, const QString& tag)
{
    ProtocolTagLink link;
    link.destinationProtocol = protocol;
    link.destinationTag = tag;
    link.linkName = ProtocolTagLink::MakeLinkName(protocol, tag);
    return link;
}

}  // namespace

class ViewModelConnectionsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProtocolModel> model;
    std::unique_ptr<ViewModel> viewModel;

    ProtocolManager& Manager() { return *viewModel->Runtime().Protocols(); }
    ProtocolData Data(const QString& name) { return Manager().Instances().value(name)->GetProperties().result(); }

    // The answer to one request: accepted, protocol name, error.
    QVariantList Answer(const QString& id)
    {
        QSignalSpy spy(viewModel.get(), &ViewModel::protocolConfigurationFinished);
        if (!spy.wait(2000))
            return {};
        const QVariantList answer = spy.takeFirst();
        return answer.value(0).toString() == id ? answer.mid(1) : QVariantList{"wrong id"};
    }

    QVariantList Create(const QString& type, const QVariantMap& values)
    {
        return Answer(viewModel->requestCreateProtocol(type, values));
    }

    QVariantList Update(const QString& name, const QVariantMap& values)
    {
        return Answer(viewModel->requestUpdateProtocol(name, QString(), values));
    }

    void Store(ProtocolData data)
    {
        Manager().CreateNewProtocolInstance(data.name, data.type, data);
        viewModel->SyncProtocolModelFromRuntime();
    }

private slots:
    void init()
    {
        model = std::make_unique<ProtocolModel>();
        viewModel = std::make_unique<ViewModel>(model.get(), nullptr, nullptr);
    }

    void cleanup()
    {
        viewModel.reset();
        model.reset();
    }

    void CatalogueGroupsTheRegisteredTypes()
    {
        const QStringList industrial = viewModel->getProtocolsForConnectionType("Industrial");
        QCOMPARE(industrial, QStringList({"Modbus TCP Server", "Modbus TCP Client", "Modbus RTU Client",
                                          "Modbus RTU Server", "Serial", "OPC UA Client", "OPC UA Server",
                                          "EtherNet/IP Scanner", "EtherNet/IP Adapter", "S7 Client", "S7 Server"}));
        QCOMPARE(viewModel->getAvailableProtocols("Iot"),
                 QStringList({"MQTT", "MQTT Broker", "Socket TCP/IP", "REST API Client", "SQL Database"}));
        for (const QString& other : {"Undefined", "", "industrial", "IOT"})
            QVERIFY2(viewModel->getProtocolsForConnectionType(other).isEmpty(), qPrintable(other));
        QVERIFY(viewModel->protocolSupportsTags("MQTT"));
        QVERIFY(viewModel->protocolSupportsTags("s7_client"));
        QVERIFY(!viewModel->protocolSupportsTags("MQTT Broker"));
        QVERIFY(!viewModel->protocolSupportsTags("Modbus"));
        QCOMPARE(viewModel->getIconForProtocol("s7_server"), QString("qrc:/images/images/s7.png"));
        QCOMPARE(viewModel->getIconForProtocol("Modbus"), QString());
        QCOMPARE(viewModel->getProtocolFormConfig(" mqtt").value("path").toString(),
                 QString(":/user_interface/qml_files/form_configs/mqtt.json"));
    }

    void CreateAnswersLaterWithItsId()
    {
        bool answeredInside = false;
        connect(viewModel.get(), &ViewModel::protocolConfigurationFinished, this, [&] { answeredInside = true; });
        const QString id = viewModel->requestCreateProtocol("Modbus TCP Server", ModbusServer("Press"));
        QVERIFY(!answeredInside);
        QCOMPARE(id.size(), 36);
        QVERIFY(!id.contains('{'));
        QCOMPARE(Answer(id), QVariantList({true, "Press", ""}));
        const ProtocolData data = Data("Press");
        QCOMPARE(data.customData.value("Type").toInt(), 1);
        QCOMPARE(data.customData.value("id").typeId(), QMetaType::QString);
        QCOMPARE(data.icon, QString("qrc:/images/images/modbus.png"));
        QCOMPARE(model->GetProtocolTags("Press"), QStringList());
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->data(model->index(0), ProtocolModel::StatusRole).toString(), QString("Disconnected"));

        // An update stores "id" as given and keeps the stored medium.
        QCOMPARE(Update("Press", {{"id", 7}}), QVariantList({true, "Press", ""}));
        QCOMPARE(Data("Press").customData.value("id").typeId(), QMetaType::Int);
        QCOMPARE(Create("Modbus RTU Client", {{"name", "Line"}, {"Port", "/dev/ttyS9"}, {"BaudRate", 9600},
                                               {"DataBits", 8}, {"Parity", 2}, {"StopBits", 1}, {"id", 1}}),
                 QVariantList({true, "Line", ""}));
        QCOMPARE(Data("Line").customData.value("Type").toInt(), 2);
    }

    void RequestsQueuedBeforeTheSetChangedAreRefused()
    {
        const QString create = viewModel->requestCreateProtocol("Modbus TCP Server", ModbusServer("Late"));
        viewModel->CleanProtocols();
        QCOMPARE(Answer(create), QVariantList({false, "Late", "The configuration changed before the request was applied."}));
        QVERIFY(!Manager().NameExists("Late"));
    }

    // What the window, a scan result or a hand-made call may hand in: each
    // refused with a clear message and nothing created.
    void BadCreationsAreRefused_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown type") << "Modbus" << ModbusServer("X") << "Unknown protocol type.";
        QTest::newRow("empty name") << "Modbus TCP Server" << ModbusServer("") << kTaken;
        QTest::newRow("taken name") << "Modbus TCP Server" << ModbusServer("Existing") << kTaken;
        QTest::newRow("link separator") << "Modbus TCP Server" << ModbusServer("A::B")
                                        << "Protocol names cannot contain '::'.";
        QTest::newRow("long name") << "Modbus TCP Server" << ModbusServer(QString(129, 'n'))
                                   << "Protocol names cannot be longer than 128 characters.";
        QTest::newRow("long text") << "Modbus TCP Server"
                                   << With(ModbusServer("X"), "Ip", QString(1025, 'h'))
                                   << "Settings cannot be longer than 1024 characters.";
        QTest::newRow("mistyped port") << "Modbus TCP Server" << ModbusServer("X", "15o2")
                                       << "Port: Enter a whole number from 1 to 65535.";
        QTest::newRow("port out of range") << "Modbus TCP Server" << ModbusServer("X", 70000)
                                           << "Port: Enter a whole number from 1 to 65535.";
        QVariantMap family{{"name", "X"}, {"Ip", "127.0.0.1"}, {"Port", 102}, {"CpuFamily", "S7-9000"}};
        QTest::newRow("choice not offered") << "S7 Client" << family
                                            << "CPU family: choose one of the offered options.";
        QTest::newRow("no host") << "Modbus TCP Server" << QVariantMap{{"name", "X"}, {"Port", 1502}} << kTaken;
    }

    void BadCreationsAreRefused()
    {
        QFETCH(QString, type);
        QFETCH(QVariantMap, values);
        QFETCH(QString, error);
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("Existing")).value(0).toBool(), true);
        QCOMPARE(Create(type, values), QVariantList({false, values.value("name"), error}));
        QCOMPARE(Manager().GetProtocolCount(), 1);
        QCOMPARE(model->rowCount(), 1);
    }

    void RenamesKeepLinkSeparatorsOut()
    {
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("A")).value(0).toBool(), true);
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("B", 15021)).value(0).toBool(), true);
        QCOMPARE(Update("A", {{"name", "A::x"}}), QVariantList({false, "A", "Protocol names cannot contain '::'."}));
        QCOMPARE(Update("A", {{"name", "B"}}), QVariantList({false, "A", kTaken}));
        QCOMPARE(Update("A", {{"name", "A"}, {"Holdings", 5}}), QVariantList({true, "A", ""}));
        QCOMPARE(Update("A", {{"name", "C"}}), QVariantList({true, "C", ""}));
        QVERIFY(!Manager().NameExists("A"));
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->data(model->index(row), ProtocolModel::NameRole).toString();
        // The renamed row takes its place in name order.
        QCOMPARE(rows, QStringList({"B", "C"}));
    }

    void StoredNamesWithSeparatorsStillLoadAndEdit()
    {
        ProtocolData old;
        old.name = "Old::Name";
        old.type = ProtocolType::ModbusTcpServer;
        old.customData = {{"Type", 1}, {"Ip", "127.0.0.1"}, {"Port", "15022"}};
        Store(old);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(Update("Old::Name", {{"name", "Old::Name"}, {"Holdings", 4}}), QVariantList({true, "Old::Name", ""}));
        QCOMPARE(Data("Old::Name").customData.value("Holdings").toInt(), 4);
    }

    void ProtocolsStoredWithoutTheirMediumCanBeEdited()
    {
        ProtocolData applied;
        applied.name = "Applied";
        applied.type = ProtocolType::ModbusTcpServer;
        applied.customData = {{"Ip", "127.0.0.1"}, {"Port", "15023"}};
        Store(applied);
        QCOMPARE(Update("Applied", {{"name", "Applied"}, {"Holdings", 3}}), QVariantList({true, "Applied", ""}));
        QCOMPARE(Data("Applied").customData.value("Type").toInt(), 1);
        QCOMPARE(Data("Applied").customData.value("Holdings").toInt(), 3);
    }

    void FormDataCarriesTheName()
    {
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("Press")).value(0).toBool(), true);
        QSignalSpy ready(viewModel.get(), &ViewModel::protocolFormDataReady);
        viewModel->requestProtocolFormData("Nobody");
        viewModel->requestProtocolFormData("Press");
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(ready.at(0).at(1).toString(), QString("Modbus TCP Server"));
        QCOMPARE(ready.at(0).at(2).toMap().value("name").toString(), QString("Press"));
        QCOMPARE(ready.at(0).at(2).toMap().value("Holdings").toInt(), 10);
    }

    void RemovalTakesTheLinksPointingAtIt()
    {
        for (const QString& name : {"A", "B", "C", "Z"}) {
            ProtocolData data;
            data.name = name;
            data.type = ProtocolType::ModbusTcpServer;
            data.customData = {{"Type", 1}, {"Ip", "127.0.0.1"}, {"Port", "1502"}};
            ProtocolTag tag;
            tag.name = "t";
            data.AddNewTag(tag);
            if (name == "A") {
                for (const ProtocolTagLink& link : {LinkTo("B", "t"), LinkTo("C", "t"), LinkTo("b", "t")})
                    data.AddNewTagLinkToLinkList("t", link);
            }
            if (name == "B")
                data.AddNewTagLinkToLinkList("t", LinkTo("C", "t"));
            Store(data);
        }
        viewModel->removeProtocolConnection("B");
        QTRY_VERIFY(!Manager().NameExists("B"));
        QCOMPARE(model->rowCount(), 3);
        // A link to a protocol named alike in another case is not B's.
        QCOMPARE(Data("A").tags.value("t").links.keys(), QStringList({"C::t", "b::t"}));
        viewModel->removeProtocolConnection("Nobody");
        QCOMPARE(Manager().GetProtocolCount(), 3);
    }

    void ScanResultsBecomeRows()
    {
        DiscoveredDevice device;
        device.ipAddress = "192.168.1.10";
        for (const auto& [key, port] : QList<QPair<QString, int>>{
                 {" Modbus_TCP ", 502}, {"modbus_tcp", 502}, {"mqtt_tls", 8883}, {"https", 443}, {"unknown", 9}, {"", 1}}) {
            DiscoveredService service;
            service.protocolName = key;
            service.port = port;
            device.services.append(service);
        }
        const QVariantList rows = discovery_results::ConvertDiscoveryResultsToUiList(
            {device}, [this](const QString& type) { return viewModel->getAvailableProtocols(type); });
        QCOMPARE(rows.size(), 2);
        const QVariantMap modbus = rows[0].toMap();
        QCOMPARE(modbus["id"].toString(), QString("192.168.1.10|modbus_tcp|502"));
        QCOMPARE(modbus["protocolType"].toString(), QString("Modbus TCP Client"));
        // Shown as the wizard names the type, not by the scan's key.
        QCOMPARE(modbus["protocolLabel"].toString(), QString("Modbus TCP Client"));
        QCOMPARE(modbus["connectionType"].toString(), QString("Industrial"));
        QVERIFY(modbus["supported"].toBool());
        QCOMPARE(modbus["suggestedName"].toString(), QString("modbus-tcp-client-192-168-1-10-502"));
        const QVariantMap tls = rows[1].toMap();
        QVERIFY(!tls["supported"].toBool());
        QCOMPARE(tls["protocolLabel"].toString(), QString("mqtt_tls"));
        QCOMPARE(tls["connectionType"].toString(), QString());
        QVERIFY(tls["suggestedName"].toString().startsWith("mqtt-tls-"));
    }

    void SelectionsBecomeProtocols()
    {
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("pump")).value(0).toBool(), true);
        QCOMPARE(Create("Modbus TCP Server", ModbusServer("pump-2", 15021)).value(0).toBool(), true);
        QCOMPARE(viewModel->BuildUniqueProtocolName("pump"), QString("pump-3"));
        QCOMPARE(viewModel->BuildUniqueProtocolName("tank"), QString("tank"));
        const QVariantList selections{
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 502}, {"protocolType", "Modbus TCP Client"},
                        {"suggestedName", " pump "}},
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 4840}, {"protocolName", "opc_ua"},
                        {"suggestedName", "ua"}},
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 443}, {"protocolType", "REST API Client"},
                        {"suggestedName", "web"}},
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 0}, {"protocolType", "MQTT"}, {"suggestedName", "x"}},
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 1883}, {"protocolType", "MQTT"}, {"suggestedName", "  "}},
            QVariantMap{{"ipAddress", "10.77.0.2"}, {"port", 1883}, {"protocolType", "MQTT Broker"},
                        {"suggestedName", "b"}}};
        const QVariantMap answer = viewModel->saveProtocolDiscoverySelections(selections);
        QCOMPARE(answer["created"].toInt(), 3);
        QCOMPARE(answer["skipped"].toInt(), 3);
        QVERIFY(!answer["ok"].toBool());
        QStringList reasons;
        for (const QVariant& error : answer["errors"].toList())
            reasons << error.toMap()["message"].toString();
        QCOMPARE(reasons, QStringList({"Port 0 is not from 1 to 65535.", "A protocol name is required.",
                                       "Unsupported protocol mapping."}));
        QCOMPARE(Data("pump-3").customData.value("Ip").toString(), QString("10.77.0.2"));
        QCOMPARE(Data("pump-3").customData.value("id").toString(), QString("1"));
        QCOMPARE(Data("ua").customData.value("Ip").toString(), QString("opc.tcp://10.77.0.2:4840"));
        QCOMPARE(Data("web").customData.value("Ip").toString(), QString("https://10.77.0.2:443"));
        QCOMPARE(viewModel->saveProtocolDiscoverySelections({}),
                 QVariantMap({{"ok", true}, {"created", 0}, {"skipped", 0}, {"errors", QVariantList()},
                              {"refused", QStringList()}}));
    }

    // Selections are free maps from QML: what no scan produces is skipped
    // with its reason and never created.
    void HostileSelectionsAreSkippedWithTheirReason_data()
    {
        QTest::addColumn<QVariantMap>("selection");
        QTest::addColumn<QString>("reason");
        const QVariantMap good{{"ipAddress", "10.77.0.2"}, {"port", 502}, {"protocolType", "Modbus TCP Client"},
                               {"suggestedName", "pump"}};
        QTest::newRow("port above range") << With(good, "port", 70000) << "Port 70000 is not from 1 to 65535.";
        QTest::newRow("port 0") << With(good, "port", 0) << "Port 0 is not from 1 to 65535.";
        QTest::newRow("no address") << With(good, "ipAddress", " ") << "The device has no address.";
        QTest::newRow("no protocol type") << With(With(good, "protocolType", ""), "protocolName", "telnet")
                                          << "No protocol type fits the detected service.";
        QTest::newRow("blank name") << With(good, "suggestedName", "  ") << "A protocol name is required.";
        QTest::newRow("host name") << With(good, "ipAddress", "plc.local") << "'plc.local' is not an IPv4 address.";
        QTest::newRow("appended text") << With(good, "ipAddress", "10.77.0.2;reboot")
                                       << "'10.77.0.2;reboot' is not an IPv4 address.";
        QTest::newRow("octet too big") << With(good, "ipAddress", "10.77.0.300")
                                       << "'10.77.0.300' is not an IPv4 address.";
        QTest::newRow("link separator") << With(good, "suggestedName", "a::b") << "Protocol names cannot contain '::'.";
        QTest::newRow("long name") << With(good, "suggestedName", QString(200, 'n'))
                                   << "Protocol names cannot be longer than 128 characters.";
    }

    void HostileSelectionsAreSkippedWithTheirReason()
    {
        QFETCH(QVariantMap, selection);
        QFETCH(QString, reason);
        // Without the check here, the creation path would answer with a box.
        ModalAnswers answers;
        answers.Press(QMessageBox::Ok);
        const QVariantMap answer = viewModel->saveProtocolDiscoverySelections({selection});
        QCOMPARE(answers.said, QStringList());
        QCOMPARE(answer["created"].toInt(), 0);
        QCOMPARE(answer["skipped"].toInt(), 1);
        QCOMPARE(answer["errors"].toList().value(0).toMap()["message"].toString(), reason);
        QCOMPARE(Manager().GetProtocolCount(), 0);
    }

    void ConnectionCheck_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("passes");
        const QVariantMap serial{{"Type", 2}, {"BaudRate", 9600}, {"DataBits", 8}, {"Parity", 0}, {"StopBits", 1}};
        QTest::newRow("network without host") << 2 << QVariantMap{{"Type", 1}, {"Port", "502"}} << false;
        QTest::newRow("network without port") << 2 << QVariantMap{{"Type", 1}, {"Ip", "h"}} << true;
        QTest::newRow("medium missing") << 2 << QVariantMap{{"Ip", "h"}} << false;
        QTest::newRow("rtu server without port") << 4 << serial << true;
        QTest::newRow("serial without port") << 8 << serial << false;
        QVariantMap ai{{"Type", 1}, {"Ip", "db"}, {"AiReportsEnabled", true}, {"AiApiKey", " k "}, {"AiApiUrl", "u"}};
        QTest::newRow("ai without custom model") << 11 << ai << true;
        ai.insert("AiApiUseCustomModel", true);
        QTest::newRow("ai custom model unnamed") << 11 << ai << false;
        QTest::newRow("sparkplug without ids") << 5 << QVariantMap{{"Type", 1}, {"Ip", "h"}, {"SparkplugEnabled", true}}
                                               << false;
        QTest::newRow("s7 bad rack") << 15 << QVariantMap{{"Type", 1}, {"Ip", "127.0.0.1"}, {"Rack", 99}} << false;
    }

    void ConnectionCheck()
    {
        QFETCH(int, type);
        QFETCH(QVariantMap, settings);
        QFETCH(bool, passes);
        ProtocolData data;
        data.type = static_cast<ProtocolType>(type);
        data.customData = settings;
        QCOMPARE(viewModel->CheckProtocolConnectionDataForCreation(data), passes);
    }
};

QTEST_MAIN(ViewModelConnectionsTest)
#include "view_model_connections_test.moc"
