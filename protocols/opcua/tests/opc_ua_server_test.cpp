// The OPC UA Server driver in this process, its clients the independent node-opcua stack: browse, read,
// subscribe and write; link values that never echo back; a restart that rebuilds the nodes; the URL
// the server announces; a taken port.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include "log_capture.h"
#include "protocol_if.h"
#include "test_support.h"
#include "ua_client_ops.h"

namespace {

using namespace opcua_test;
using TestSupport::MakeTag;

struct Value {
    QString tag;
    QString value;
};

class OpcUaServerDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        port = FreePort();
        LogCapture::Clear();
    }

    ProtocolData Data(const QString& name, QList<ProtocolTag> tags, const QString& ip = "127.0.0.1") const
    {
        ProtocolData data;
        data.name = name;
        data.customData = {{"Ip", ip}, {"Port", port}};
        for (const ProtocolTag& tag : tags)
            data.AddNewTag(tag);
        return data;
    }

    void Start(const ProtocolData& data)
    {
        driver = ProtocolIf::CreateProtocol(ProtocolType::OpcUaServer, data, nullptr);
        ASSERT_TRUE(driver);
        QObject::connect(driver.get(), &ProtocolIf::ProtocolStatusChanged,
                         [this](const QString&, const QString& status, bool) { statuses.append(status); });
        QObject::connect(driver.get(), &ProtocolIf::ValueChanged,
                         [this](const QString&, const QString& tag, const QString& value, std::optional<QString>) {
                             values.append({tag, value});
                         });
        driver->Connect();
    }

    bool WaitForStatus(const QString& status)
    {
        return TestSupport::WaitUntil([&] { return statuses.contains(status); }, 10000);
    }

    bool Seen(const QString& tag, const QString& value) const
    {
        return std::any_of(values.cbegin(), values.cend(),
                           [&](const Value& v) { return v.tag == tag && v.value == value; });
    }

    QString Url() const { return QStringLiteral("opc.tcp://127.0.0.1:%1").arg(port); }

    quint16 port = 0;
    ProtocolIf::Pointer driver;
    QStringList statuses;
    QList<Value> values;
};

QStringList NodeIds(const QJsonObject& browse)
{
    QStringList ids;
    for (const QJsonValue& ref : browse["refs"].toArray())
        ids.append(ref["nodeId"].toString() + " " + ref["browseName"].toString());
    ids.sort();
    return ids;
}

TEST_F(OpcUaServerDriver, ClientsBrowseReadSubscribeAndWriteTagNodes)
{
    ProtocolTag speed = MakeTag("Speed");
    speed.value = "12.5";
    Start(Data("Plant", {speed, MakeTag("Line", {{"Variable", "Line1/Speed"}}), MakeTag("Blank", {{"Variable", "   "}}),
                         MakeTag("Lenient", {{"Variable", " NS = 2 ; S = Motor "}}),
                         MakeTag("Numeric", {{"Variable", "NS=2; I = 42"}}), MakeTag("Standard", {{"Variable", "ns=2;i=7"}}),
                         MakeTag("TooBig", {{"Variable", "ns=2;i=99999999999"}})}));
    ASSERT_TRUE(WaitForStatus("Connected"));
    EXPECT_EQ(LogCapture::CountErrorsContaining(
                  "Failed to parse OPC UA node id (tag=TooBig node=ns=2;i=99999999999)"), 1)
        << LogCapture::Errors().join('\n').toStdString();

    auto client = RunClient(Url(), {"browse|i=85", "browse|ns=2;s=Korvane/Plant", "read|ns=2;s=Speed",
                                    "subscribe|ns=2;s=Speed", "await|ns=2;s=Speed|from-link",
                                    "write|ns=2;s=Speed|from-client", "read|ns=2;s=Speed"});
    const auto objects = Step(*client, "browse");
    ASSERT_TRUE(objects && (*objects)["op"] == "browse") << client->output().toStdString();
    EXPECT_TRUE(NodeIds(*objects).contains("ns=2;s=Korvane/Plant 2:Plant")) << client->output().toStdString();
    const auto tags = Step(*client, "browse");
    ASSERT_TRUE(tags);
    EXPECT_EQ(NodeIds(*tags), QStringList({"ns=2;i=42 2:Numeric", "ns=2;i=7 2:Standard", "ns=2;s=Blank 2:Blank",
                                           "ns=2;s=Line1/Speed 2:Line", "ns=2;s=Motor 2:Lenient",
                                           "ns=2;s=Speed 2:Speed"}));
    const auto first = Step(*client, "read");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["value"], "12.5");
    EXPECT_EQ((*first)["dataType"], "String");

    ASSERT_TRUE(Step(*client, "subscribed"));
    driver->Publish("Speed", "from-link", "Other::Tag");
    const auto awaited = Step(*client, "await");
    ASSERT_TRUE(awaited && (*awaited)["ok"].toBool()) << client->output().toStdString();

    const auto written = Step(*client, "write");
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["status"], "Good");
    const auto readBack = Step(*client, "read");
    ASSERT_TRUE(readBack);
    EXPECT_EQ((*readBack)["value"], "from-client");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Seen("Speed", "from-client"); }));
    // The driver's own write reached the node without coming back as a client write.
    EXPECT_FALSE(Seen("Speed", "from-link"));
    EXPECT_EQ(values.size(), 1);
}

TEST_F(OpcUaServerDriver, RestartRebuildsTheNodesFromTheNewTags)
{
    Start(Data("Plant", {MakeTag("Old"), MakeTag("Keep")}));
    ASSERT_TRUE(WaitForStatus("Connected"));
    driver->Publish("Keep", "kept", "Other::Tag");

    ProtocolTag keep = MakeTag("Keep");
    keep.value = "kept";
    ProtocolData replaced = Data("Plant", {keep, MakeTag("New", {{"Variable", "Line2/New"}})});
    replaced.changed = true;
    replaced.connected = ProtocolStatus::Connected;
    statuses.clear();
    driver->SetProtocolData(replaced);
    ASSERT_TRUE(WaitForStatus("Connected")) << statuses.join(',').toStdString();

    auto client = RunClient(Url(), {"browse|ns=2;s=Korvane/Plant", "read|ns=2;s=Keep", "read|ns=2;s=Old"});
    const auto tags = Step(*client, "browse");
    ASSERT_TRUE(tags && (*tags)["op"] == "browse") << client->output().toStdString();
    EXPECT_EQ(NodeIds(*tags), QStringList({"ns=2;s=Keep 2:Keep", "ns=2;s=Line2/New 2:New"}));
    const auto kept = Step(*client, "read");
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["value"], "kept");
    const auto old = Step(*client, "read");
    ASSERT_TRUE(old);
    EXPECT_EQ((*old)["status"], "BadNodeIdUnknown");
}

TEST_F(OpcUaServerDriver, AnnouncedUrlFollowsTheAddressSetting)
{
    struct Case {
        QString name;
        QString ip;
        QVariant port;
        quint16 serving;
        QString wantUrl;
        QString wantRoot;
    };
    const Case cases[] = {
        {"All", "::", port, port, "opc.tcp://:%1", "2:All"},
        {"Star", "*", port, port, "opc.tcp://:%1", "2:Star"},
        {"", "127.0.0.1", 70000, 65535, "opc.tcp://127.0.0.1:%1", "2:Korvane OPC UA Server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip.toStdString() + " " + c.port.toString().toStdString());
        ProtocolData data = Data(c.name, {MakeTag("T")}, c.ip);
        data.customData.insert("Port", c.port);
        statuses.clear();
        Start(data);
        ASSERT_TRUE(WaitForStatus("Connected")) << statuses.join(',').toStdString();
        auto client = RunClient(QStringLiteral("opc.tcp://127.0.0.1:%1").arg(c.serving), {"endpoints", "browse|i=85"});
        const auto endpoints = Step(*client, "endpoints");
        ASSERT_TRUE(endpoints && (*endpoints)["op"] == "endpoints") << client->output().toStdString();
        EXPECT_EQ((*endpoints)["discoveryUrls"].toArray(), QJsonArray({c.wantUrl.arg(c.serving)}));
        const auto objects = Step(*client, "browse");
        ASSERT_TRUE(objects);
        const QStringList roots = NodeIds(*objects);
        EXPECT_TRUE(std::any_of(roots.cbegin(), roots.cend(), [&](const QString& r) { return r.endsWith(c.wantRoot); }))
            << roots.join(',').toStdString();
        driver.reset();
    }
}

TEST_F(OpcUaServerDriver, ListensOnAnIpv6AddressWithOrWithoutBrackets)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6))
        GTEST_SKIP() << "no IPv6 loopback";
    probe.close();
    // node-opcua cannot reach a bracketed host, so a plain connection shows where the server listens; the
    // announced URL's brackets are checked with the settings.
    for (const QString ip : {"::1", "[::1]"}) {
        SCOPED_TRACE(ip.toStdString());
        statuses.clear();
        Start(Data("Six", {MakeTag("T")}, ip));
        ASSERT_TRUE(WaitForStatus("Connected")) << statuses.join(',').toStdString();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, port);
        EXPECT_TRUE(socket.waitForConnected(5000));
        driver.reset();
    }
}

TEST_F(OpcUaServerDriver, TakenPortFailsOnceWithError)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    Start(Data("Plant", {MakeTag("T")}));
    ASSERT_TRUE(WaitForStatus("Error"));
    TestSupport::Spin(1000);
    EXPECT_EQ(statuses, QStringList({"Error"}));
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to start open62541 server"), 1)
        << LogCapture::Errors().join('\n').toStdString();
    const QFuture<ProtocolData> properties = driver->GetProperties();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return properties.isFinished(); }));
    EXPECT_EQ(properties.result().connected, ProtocolStatus::Failed);
    // Links find no node to write into while the server is down.
    driver->Publish("T", "ignored", "Other::Tag");
    EXPECT_TRUE(values.isEmpty());
}

}  // namespace
