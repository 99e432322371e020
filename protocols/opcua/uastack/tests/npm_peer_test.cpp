// Both directions against an independent stack, the npm package node-opcua pinned by a lockfile: our
// client against its server, and its client against our server.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QTcpServer>

#include "node_peer.h"
#include "tag_server.h"
#include "ua_client.h"
#include "ua_client_node.h"
#include "wait_until.h"

using namespace ua;
using namespace uastack_test;

namespace {

class NpmPeer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
    }
};

uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// One read of the attributes; the node's cache holds the results afterwards.
bool readNode(ClientNode &node, const QList<AttributeId> &attributes)
{
    bool read = false;
    const auto connection = QObject::connect(&node, &ClientNode::attributeRead, [&] { read = true; });
    node.readAttributes(attributes);
    const bool ok = waitUntil([&] { return read; }, 5000);
    QObject::disconnect(connection);
    return ok;
}

StatusCode writeNode(ClientNode &node, const QVariant &value, BuiltinType type)
{
    std::optional<StatusCode> result;
    const auto connection = QObject::connect(&node, &ClientNode::attributeWritten,
                                             [&](AttributeId, StatusCode status) { result = status; });
    if (!node.writeValueAttribute(value, type))
        return Status::BadTypeMismatch;
    waitUntil([&] { return result.has_value(); }, 5000);
    QObject::disconnect(connection);
    return result.value_or(Status::BadTimeout);
}

TEST_F(NpmPeer, OurClientReadsWritesAndMonitorsTheNodeOpcuaServer)
{
    const uint16_t port = freePort();
    NodePeer peer("peer_server.js", {QString::number(port)});
    const std::optional<QJsonObject> ready = peer.waitFor([](const QJsonObject &o) { return o.contains("ready"); },
                                                          60000);
    ASSERT_TRUE(ready) << peer.output().toStdString();
    const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/").arg(port);

    Client client;
    QList<EndpointDescription> endpoints;
    StatusCode endpoint_status = Status::BadTimeout;
    QObject::connect(&client, &Client::endpointsRequestFinished,
                     [&](const QList<EndpointDescription> &list, StatusCode status, const QString &) {
                         endpoints = list;
                         endpoint_status = status;
                     });
    client.requestEndpoints(url);
    ASSERT_TRUE(waitUntil([&] { return endpoint_status != Status::BadTimeout; }, 10000));
    ASSERT_EQ(endpoint_status, Status::Good);
    const QJsonArray expected = ready->value("endpoints").toArray();
    ASSERT_EQ(endpoints.size(), expected.size());
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        EXPECT_EQ(QString::fromUtf8(endpoints[i].securityPolicyUri), expected[i].toObject()["policy"].toString());
        EXPECT_EQ(endpoints[i].securityMode, expected[i].toObject()["mode"].toInt());
    }
    client.setSessionTimeout(20000);
    client.connectToEndpoint(endpoints[0]);
    ASSERT_TRUE(waitUntil([&] { return client.state() == Client::State::Connected; }, 10000));

    struct Case {
        const char *type;
        QVariant initial;
        QVariant written;
    } cases[] = {
        {"Boolean", true, false},
        {"SByte", qint8(-5), qint8(7)},
        {"Byte", quint8(200), quint8(3)},
        {"Int16", qint16(-1234), qint16(4321)},
        {"UInt16", quint16(54321), quint16(12)},
        {"Int32", qint32(-123456), qint32(654321)},
        {"UInt32", quint32(3000000000u), quint32(5)},
        {"Int64", qint64(-5000000000LL), qint64(7000000000LL)},
        {"UInt64", quint64(9000000000ULL), quint64(11)},
        {"Float", 1.5f, 2.5f},
        {"Double", 2.25, -0.125},
        {"String", QString("hello"), QString("world")},
        {"DateTime", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC),
         QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10), Qt::UTC)},
    };
    for (const Case &c : cases) {
        std::unique_ptr<ClientNode> node(client.node(QStringLiteral("ns=1;s=%1").arg(c.type)));
        ASSERT_TRUE(readNode(*node, {AttributeId::Value, AttributeId::DataType})) << c.type;
        EXPECT_EQ(node->attribute(AttributeId::DataType).toString(), QString::fromLatin1(c.type));
        EXPECT_EQ(node->attribute(AttributeId::Value), c.initial) << c.type;
        const BuiltinType type = builtinTypeFromName(QString::fromLatin1(c.type)).value();
        EXPECT_EQ(writeNode(*node, c.written, type), Status::Good) << c.type;
        ASSERT_TRUE(readNode(*node, {AttributeId::Value})) << c.type;
        EXPECT_EQ(node->attribute(AttributeId::Value), c.written) << c.type;
    }
    std::unique_ptr<ClientNode> array(client.node("ns=1;s=Array"));
    ASSERT_TRUE(readNode(*array, {AttributeId::Value, AttributeId::DataType}));
    EXPECT_EQ(array->attribute(AttributeId::Value), QVariant(QVariantList{1, 2, 3}));
    EXPECT_EQ(array->attribute(AttributeId::DataType), QVariant("Int32"));
    EXPECT_EQ(writeNode(*array, QVariantList{4, 5}, BuiltinType::Int32), Status::Good);

    // The changing value arrives about every 100 ms.
    std::unique_ptr<ClientNode> changing(client.node("ns=1;s=Changing"));
    QList<qint64> arrivals;
    QObject::connect(changing.get(), &ClientNode::attributeUpdated,
                     [&](AttributeId, const QVariant &) { arrivals.append(QDateTime::currentMSecsSinceEpoch()); });
    changing->enableMonitoring(AttributeId::Value, 100);
    ASSERT_TRUE(waitUntil([&] { return arrivals.size() >= 8; }, 5000));
    EXPECT_LT(arrivals.last() - arrivals[1], 6 * 250);

    // A killed server is noticed within the keep-alive.
    bool disconnected = false;
    QObject::connect(&client, &Client::disconnected, [&] { disconnected = true; });
    peer.kill();
    EXPECT_TRUE(waitUntil([&] { return disconnected; }, 2000));

    endpoint_status = Status::BadTimeout;
    client.requestEndpoints(url);
    ASSERT_TRUE(waitUntil([&] { return endpoint_status != Status::BadTimeout; }, 10000));
    EXPECT_TRUE(isBad(endpoint_status)) << statusName(endpoint_status).toStdString();
}

TEST_F(NpmPeer, NodeOpcuaClientBrowsesWritesAndSubscribesToOurServer)
{
    TagServer tags;
    ASSERT_EQ(tags.addTag("Speed", "1"), Status::Good);
    ASSERT_EQ(tags.addTag("Name", "pump"), Status::Good);
    ASSERT_EQ(tags.addTag("Big", QString(1 << 20, QLatin1Char('b'))), Status::Good);
    ASSERT_EQ(tags.server().startup(), Status::Good);
    NodePeer peer("peer_client.js", {tags.url()});
    ua::Server *server = &tags.server();
    auto step = [&](const char *name, int timeout_ms = 20000) {
        return peer.waitFor(
            [name](const QJsonObject &o) { return o["step"] == QLatin1String(name) || o["step"] == "error"; },
            timeout_ms, server);
    };

    const auto browse = step("browse", 60000);
    ASSERT_TRUE(browse && (*browse)["step"] == "browse") << peer.output().toStdString();
    EXPECT_TRUE((*browse)["objects"].toArray().contains("2:Test"));
    EXPECT_EQ((*browse)["tags"].toArray(), (QJsonArray{"ns=2;s=Speed", "ns=2;s=Name", "ns=2;s=Big"}));
    const auto namespaces = step("namespaces");
    ASSERT_TRUE(namespaces) << peer.output().toStdString();
    EXPECT_EQ((*namespaces)["value"].toArray().at(2), "urn:korvane:test");
    const auto write = step("write");
    ASSERT_TRUE(write) << peer.output().toStdString();
    EXPECT_EQ((*write)["status"], "Good");
    EXPECT_EQ((*write)["readBack"], "from-node");
    EXPECT_TRUE(tags.writes().contains("Name=from-node"));
    const auto wrong = step("wrongType");
    ASSERT_TRUE(wrong) << peer.output().toStdString();
    EXPECT_EQ((*wrong)["status"], "BadTypeMismatch");
    const auto big = step("big");
    ASSERT_TRUE(big) << peer.output().toStdString();
    EXPECT_EQ((*big)["length"].toInt(), 1 << 20);
    ASSERT_TRUE(step("subscribed")) << peer.output().toStdString();
    ASSERT_EQ(tags.setTag("Speed", "lib-write"), Status::Good);
    const auto changes = step("changes");
    ASSERT_TRUE(changes) << peer.output().toStdString();
    EXPECT_EQ((*changes)["values"].toArray(), (QJsonArray{"1", "lib-write"}));
    EXPECT_TRUE(step("done")) << peer.output().toStdString();
}

}  // namespace
