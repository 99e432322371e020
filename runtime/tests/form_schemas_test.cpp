#include "form_schema_reader.h"
#include "protocol_if.h"
#include "secret_fields.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Made-up types whose schemas show the reader's failures.
constexpr auto kBrokenType = static_cast<ProtocolType>(200);
constexpr auto kEmptyType = static_cast<ProtocolType>(201);
constexpr auto kBufferedType = static_cast<ProtocolType>(202);
constexpr auto kFullyBufferedType = static_cast<ProtocolType>(203);
constexpr auto kNoFileType = static_cast<ProtocolType>(204);

// The drivers register their display names; this test links none of them.
class FormSchemas : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::pair<ProtocolType, const char*> names[] = {
            {ProtocolType::ModbusTcpServer, "Modbus TCP Server"}, {ProtocolType::ModbusTcpClient, "Modbus TCP Client"},
            {ProtocolType::ModbusRtuClient, "Modbus RTU Client"}, {ProtocolType::ModbusRtuServer, "Modbus RTU Server"},
            {ProtocolType::Mqtt, "MQTT"}, {ProtocolType::MqttBroker, "MQTT Broker"},
            {ProtocolType::SocketTcpIp, "Socket TCP/IP"}, {ProtocolType::Serial, "Serial"},
            {ProtocolType::OpcUaClient, "OPC UA Client"}, {ProtocolType::RestApiClient, "REST API Client"},
            {ProtocolType::SqlDatabase, "SQL Database"}, {ProtocolType::OpcUaServer, "OPC UA Server"},
            {ProtocolType::EthernetIpScanner, "EtherNet/IP Scanner"},
            {ProtocolType::EthernetIpAdapter, "EtherNet/IP Adapter"}, {ProtocolType::S7Client, "S7 Client"},
            {ProtocolType::S7Server, "S7 Server"}, {kBrokenType, "Broken Schema"}, {kEmptyType, "Empty Schema"},
            {kBufferedType, "Buffered Schema"}, {kFullyBufferedType, "Fully Buffered Schema"},
            {kNoFileType, "No File"},
        };
        for (const auto& [type, name] : names)
            ProtocolIf::RegisterProtocol(type, QString::fromUtf8(name), {});
    }
};

QStringList KeysOf(const QVariantList& fields)
{
    QStringList keys;
    for (const QVariant& field : fields)
        keys.append(field.toMap().value("key").toString());
    return keys;
}

QJsonObject ReadSchema(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return document.object();
}

const QStringList kBufferKeys{"BufferWhileDisconnected", "BufferWhileDisconnectedSize"};

}  // namespace

TEST_F(FormSchemas, EveryTypeHasItsSchemaWithItsKeysInOrder)
{
    const std::pair<const char*, QStringList> expected[] = {
        {"Modbus TCP Client", {"name", "Ip", "Port", "id", "PollingTime"}},
        {"Modbus TCP Server", {"name", "Ip", "Port", "id", "Discretes", "Coils", "Holdings", "Inputs"}},
        {"Modbus RTU Client", {"name", "Port", "BaudRate", "DataBits", "Parity", "StopBits", "id", "PollingTime"}},
        {"Modbus RTU Server",
         {"name", "Port", "BaudRate", "DataBits", "Parity", "StopBits", "Discretes", "Coils", "Holdings", "Inputs"}},
        {"MQTT",
         {"name", "Ip", "Port", "id", "User", "Pass", "SparkplugEnabled", "SparkplugGroupId", "SparkplugEdgeNodeId",
          "SparkplugUseAliases"}},
        {"MQTT Broker", {"name", "Ip", "Port"}},
        {"Socket TCP/IP", {"name", "Ip", "Port"}},
        {"Serial", {"name", "Port", "BaudRate", "DataBits", "Parity", "StopBits"}},
        {"OPC UA Client",
         {"name", "Ip", "SecurityPolicy", "SecurityMode", "AuthType", "User", "Pass", "CertificatePath", "KeyPath",
          "Uri", "Timeout"}},
        {"REST API Client", {"name", "Ip", "Timeout", "AuthType", "User", "Pass", "AuthEndpoint", "RefreshEndpoint"}},
        {"SQL Database",
         {"AiReportsEnabled", "name", "DbType", "Ip", "Port", "Database", "User", "Pass", "Timeout", "AiApiKey",
          "AiApiUrl", "AiApiUseCustomModel", "AiApiModelName"}},
        {"OPC UA Server", {"name", "Ip", "Port", "NamespaceUri", "ServerIterateIntervalMs"}},
        {"EtherNet/IP Scanner",
         {"name", "Ip", "Port", "ImplicitPort", "Mode", "InputAssembly", "OutputAssembly", "InputSize", "OutputSize",
          "RpiMs", "PollingTime", "Timeout", "OutputRunIdleHeader", "InputRunIdleHeader"}},
        {"EtherNet/IP Adapter",
         {"name", "Ip", "Port", "ImplicitPort", "InputAssembly", "OutputAssembly", "ConfigAssembly", "InputSize",
          "OutputSize", "ProductName", "VendorId", "DeviceType", "ProductCode", "MajorRevision", "MinorRevision",
          "SerialNumber", "OutputRunIdleHeader", "InputRunIdleHeader"}},
        {"S7 Client",
         {"name", "Ip", "Port", "CpuFamily", "PutGetNote", "Rack", "Slot", "ConnectionType", "PollingTime",
          "RequestTimeout"}},
        {"S7 Server", {"name", "Ip", "Port", "AreaSize"}},
    };
    QStringList files;
    for (const auto& [type, keys] : expected) {
        const QVariantMap answer = forms::ReadProtocolFormConfig(type);
        ASSERT_TRUE(answer.value("ok").toBool()) << type << answer.value("error").toString().toStdString();
        const QString path = answer.value("path").toString();
        EXPECT_TRUE(path.startsWith(":/user_interface/qml_files/form_configs/")) << type;
        EXPECT_EQ(KeysOf(answer.value("fields").toList()), keys + kBufferKeys) << type;
        for (const QVariant& field : answer.value("fields").toList())
            EXPECT_FALSE(field.toMap().value("type").toString().isEmpty()) << type;
        files.append(path.section('/', -1));
    }
    // The files beside the programs are the compiled-in ones, sixteen of them.
    const QDir built(KORVANE_FORM_CONFIG_BUILD_DIR);
    EXPECT_EQ(built.entryList({"*.json"}, QDir::Files), QDir(KORVANE_FORM_CONFIG_SOURCE_DIR).entryList({"*.json"}));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(built.entryList({"*.json"}, QDir::Files, QDir::Name), files);
    for (const QString& name : files)
        EXPECT_EQ(ReadSchema(built.filePath(name)), ReadSchema(":/user_interface/qml_files/form_configs/" + name));
}

TEST_F(FormSchemas, OnlyPasswordsAndTheAiKeyAreSecret)
{
    EXPECT_EQ(runtime::SecretFieldCatalog::FromFormConfigDirectory(KORVANE_FORM_CONFIG_BUILD_DIR).keys,
              (QSet<QString>{"Pass", "AiApiKey"}));
}

TEST_F(FormSchemas, AttributesTheFormsDependOn)
{
    const auto field = [](const char* type, const char* key) {
        for (const QVariant& f : forms::ReadProtocolFormConfig(type).value("fields").toList()) {
            if (f.toMap().value("key").toString() == key)
                return QJsonObject::fromVariantMap(f.toMap());
        }
        return QJsonObject();
    };
    EXPECT_EQ(field("Modbus RTU Server", "Coils").value("max").toInt(), 9990);
    EXPECT_EQ(field("Modbus TCP Server", "Coils").value("max").toInt(), 999);
    EXPECT_EQ(field("Modbus TCP Client", "Port").value("default"), QJsonValue("1502"));
    EXPECT_EQ(field("EtherNet/IP Scanner", "Port").value("default"), QJsonValue(44818));
    EXPECT_EQ(field("S7 Client", "CpuFamily").value("onSelect").toObject().value("S7-1200").toObject(),
              (QJsonObject{{"Slot", 1}}));
    EXPECT_EQ(field("S7 Client", "PutGetNote").value("visibleWhen").toObject(),
              (QJsonObject{{"key", "CpuFamily"}, {"notEquals", "S7-300/400"}}));
    EXPECT_EQ(field("EtherNet/IP Scanner", "RpiMs").value("condition").toObject().value("equals"), "Implicit");
    EXPECT_EQ(field("MQTT", "SparkplugGroupId").value("requiredWhen").toObject(),
              (QJsonObject{{"key", "SparkplugEnabled"}, {"equals", true}}));
    EXPECT_EQ(field("Modbus RTU Server", "Port").value("readonly"), QJsonValue(true));
    EXPECT_EQ(field("Modbus RTU Client", "Parity").value("options").toArray().at(1).toObject(),
              (QJsonObject{{"label", "Even"}, {"value", 2}}));

    const QJsonObject size = field("Serial", "BufferWhileDisconnectedSize");
    EXPECT_EQ(size.value("default").toInt(), 500);
    EXPECT_EQ(size.value("min").toInt(), 1);
    EXPECT_EQ(size.value("max").toInt(), 1000000);
    EXPECT_EQ(size.value("visibleWhen").toObject(), (QJsonObject{{"key", "BufferWhileDisconnected"}, {"equals", true}}));
    EXPECT_EQ(field("Serial", "BufferWhileDisconnected").value("default"), QJsonValue(false));
}

TEST_F(FormSchemas, TypeNamesResolveInAnyCaseAndForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"MQTT", "mqtt"}, {"mqtt", "mqtt"}, {"MQTT ", "mqtt"}, {"MQTT Broker", "mqtt_broker"},
        {"mqtt_broker", "mqtt_broker"}, {"Socket TCP/IP", "socket_tcp_ip"},
        {"ethernet_ip_scanner", "ethernet_ip_scanner"},
    };
    for (const auto& [type, file] : cases) {
        EXPECT_EQ(forms::ReadProtocolFormConfig(type).value("path").toString(),
                  QString(":/user_interface/qml_files/form_configs/%1.json").arg(file))
            << type;
    }
}

TEST_F(FormSchemas, ReaderFailuresAndBufferFieldsAlreadyListed)
{
    const QString prefix = ":/user_interface/qml_files/form_configs/";
    const std::pair<const char*, QString> failures[] = {
        {"", "No protocol type provided."},
        {"Modbus", "Unknown protocol type: Modbus"},
        {"No File", "Could not open " + prefix + "no_file.json"},
        {"Empty Schema", "Invalid schema in " + prefix + "empty_schema.json. Expected non-empty 'fields' array."},
    };
    for (const auto& [type, error] : failures) {
        const QVariantMap answer = forms::ReadProtocolFormConfig(type);
        EXPECT_EQ(answer, (QVariantMap{{"ok", false}, {"error", error}})) << type;
    }
    const QString broken = forms::ReadProtocolFormConfig("Broken Schema").value("error").toString();
    EXPECT_TRUE(broken.startsWith("Invalid JSON in " + prefix + "broken_schema.json (")) << broken.toStdString();

    EXPECT_EQ(KeysOf(forms::ReadProtocolFormConfig("Buffered Schema").value("fields").toList()),
              (QStringList{"name", "BufferWhileDisconnected", "BufferWhileDisconnectedSize"}));
    EXPECT_EQ(KeysOf(forms::ReadProtocolFormConfig("Fully Buffered Schema").value("fields").toList()),
              (QStringList{"BufferWhileDisconnectedSize", "BufferWhileDisconnected"}));
}
