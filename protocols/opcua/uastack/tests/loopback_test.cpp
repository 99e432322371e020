// Our client against our server on loopback: every service the drivers rely on, its errors, and the
// bounds and time-outs that protect the server from its clients.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "tag_server.h"
#include "ua_client.h"
#include "ua_client_node.h"
#include "wait_until.h"

using namespace ua;
using namespace uastack_test;

namespace {

// A request type the server does not implement, sent with a valid header.
struct HistoryReadRequest {
    static constexpr uint32_t k_binary_id = 664;
    RequestHeader requestHeader;
};
template <typename A> void fields(A &a, HistoryReadRequest &v) { a(v.requestHeader); }

class Loopback : public testing::Test {
protected:
    void SetUp() override { start(TagServer::loopbackConfig()); }

    void start(const ServerConfig &config)
    {
        tags = std::make_unique<TagServer>(QStringLiteral("urn:korvane:test"), config);
        ASSERT_EQ(tags->addTag("Speed", "1"), Status::Good);
        ASSERT_EQ(tags->addTag("Name", "pump"), Status::Good);
        ASSERT_EQ(tags->server().startup(), Status::Good);
    }

    bool wait(const std::function<bool()> &done, int ms = 5000) { return waitUntil(done, ms, &tags->server()); }

    QList<EndpointDescription> endpoints(const QString &url, StatusCode *status = nullptr)
    {
        QList<EndpointDescription> result;
        bool finished = false;
        auto connection = QObject::connect(
            &client, &Client::endpointsRequestFinished,
            [&](const QList<EndpointDescription> &list, StatusCode code, const QString &) {
                result = list;
                if (status)
                    *status = code;
                finished = true;
            });
        client.requestEndpoints(url);
        EXPECT_TRUE(wait([&] { return finished; }));
        QObject::disconnect(connection);
        return result;
    }

    void connectClient()
    {
        const QList<EndpointDescription> list = endpoints(tags->url());
        ASSERT_FALSE(list.isEmpty());
        client.connectToEndpoint(list[0]);
        ASSERT_TRUE(wait([&] { return client.state() == Client::State::Connected; }));
    }

    template <typename Request, typename Response>
    std::pair<StatusCode, Response> call(const Request &request)
    {
        std::optional<std::pair<StatusCode, Response>> result;
        client.call<Request, Response>(request,
                                       [&](StatusCode status, const Response &r) { result.emplace(status, r); });
        EXPECT_TRUE(wait([&] { return result.has_value(); }));
        return result.value_or(std::pair<StatusCode, Response>{Status::BadTimeout, Response{}});
    }

    // A request sent on a bare secure channel, without any session.
    template <typename Request, typename Response>
    std::pair<StatusCode, Response> rawCall(ClientChannel &channel, Request request)
    {
        std::optional<std::pair<StatusCode, Response>> result;
        request.requestHeader.timestamp = nowTicks();
        channel.send(encodeMessage(request), [&](StatusCode status, uint32_t type, Decoder *d) {
            Response response;
            if (status == Status::Good) {
                Reader{*d}(response);
                status = d->ok() && type == Response::k_binary_id ? response.responseHeader.serviceResult
                                                                  : Status::BadDecodingError;
            }
            result.emplace(status, response);
        });
        EXPECT_TRUE(wait([&] { return result.has_value(); }));
        return result.value_or(std::pair<StatusCode, Response>{Status::BadTimeout, Response{}});
    }

    std::unique_ptr<ClientChannel> openChannel(uint32_t lifetime_ms = 60000)
    {
        auto channel = std::make_unique<ClientChannel>(TransportLimits(), lifetime_ms, 5000);
        channel->open(tags->url());
        EXPECT_TRUE(wait([&] { return channel->isOpen(); }));
        return channel;
    }

    DataValue readValue(const NodeId &id, AttributeId attribute = AttributeId::Value)
    {
        ReadRequest request;
        request.nodesToRead = {{id, static_cast<uint32_t>(attribute), {}, {}}};
        const auto [status, response] = call<ReadRequest, ReadResponse>(request);
        EXPECT_EQ(status, Status::Good);
        return response.results.value(0);
    }

    std::unique_ptr<TagServer> tags;
    Client client;
};

TEST_F(Loopback, EndpointsEchoTheRequestedUrlWithPolicyNoneAndAnonymousToken)
{
    for (const QString &url : {tags->url(), QStringLiteral("opc.tcp://localhost:%1/path").arg(tags->server().port())}) {
        const QList<EndpointDescription> list = endpoints(url);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].endpointUrl, url.toUtf8());
        EXPECT_EQ(list[0].securityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
        EXPECT_EQ(list[0].securityMode, SecurityModeNone);
        ASSERT_EQ(list[0].userIdentityTokens.size(), 1);
        EXPECT_EQ(list[0].userIdentityTokens[0].tokenType, UserTokenPolicy::Anonymous);
        EXPECT_EQ(list[0].server.applicationName.text, "Korvane Test Server");
    }
}

TEST_F(Loopback, NodeReadsValueAndDataTypeAsTheBuiltinTypeName)
{
    connectClient();
    std::unique_ptr<ClientNode> node(client.node("ns=2;s=Speed"));
    ASSERT_TRUE(node);
    bool read = false;
    QObject::connect(node.get(), &ClientNode::attributeRead, [&] { read = true; });
    node->readAttributes({AttributeId::Value, AttributeId::DataType, AttributeId::BrowseName});
    ASSERT_TRUE(wait([&] { return read; }));
    EXPECT_EQ(node->attribute(AttributeId::Value), QVariant(QStringLiteral("1")));
    EXPECT_EQ(node->attribute(AttributeId::DataType), QVariant(QStringLiteral("String")));
    EXPECT_EQ(node->attribute(AttributeId::BrowseName), QVariant(QStringLiteral("2:Speed")));
    EXPECT_EQ(client.node("not a node id"), nullptr);
}

TEST_F(Loopback, EveryAttributeReadsWithItsTypeOrTheRightError)
{
    connectClient();
    const NodeId tag = tags->tagId("Speed");
    const NodeId objects(0, Id::ObjectsFolder);
    const NodeId organizes(0, Id::Organizes);
    struct Case {
        NodeId node;
        AttributeId attribute;
        BuiltinType type;
        StatusCode status;
    } cases[] = {
        {tag, AttributeId::NodeId, BuiltinType::NodeId, Status::Good},
        {tag, AttributeId::NodeClass, BuiltinType::Int32, Status::Good},
        {tag, AttributeId::BrowseName, BuiltinType::QualifiedName, Status::Good},
        {tag, AttributeId::DisplayName, BuiltinType::LocalizedText, Status::Good},
        {tag, AttributeId::Description, BuiltinType::LocalizedText, Status::Good},
        {tag, AttributeId::WriteMask, BuiltinType::UInt32, Status::Good},
        {tag, AttributeId::UserWriteMask, BuiltinType::UInt32, Status::Good},
        {tag, AttributeId::Value, BuiltinType::String, Status::Good},
        {tag, AttributeId::DataType, BuiltinType::NodeId, Status::Good},
        {tag, AttributeId::ValueRank, BuiltinType::Int32, Status::Good},
        {tag, AttributeId::ArrayDimensions, BuiltinType::UInt32, Status::Good},
        {tag, AttributeId::AccessLevel, BuiltinType::Byte, Status::Good},
        {tag, AttributeId::UserAccessLevel, BuiltinType::Byte, Status::Good},
        {tag, AttributeId::MinimumSamplingInterval, BuiltinType::Double, Status::Good},
        {tag, AttributeId::Historizing, BuiltinType::Boolean, Status::Good},
        {tag, AttributeId::EventNotifier, BuiltinType::Null, Status::BadAttributeIdInvalid},
        {tag, AttributeId::IsAbstract, BuiltinType::Null, Status::BadAttributeIdInvalid},
        {objects, AttributeId::EventNotifier, BuiltinType::Byte, Status::Good},
        {objects, AttributeId::Value, BuiltinType::Null, Status::BadAttributeIdInvalid},
        {organizes, AttributeId::IsAbstract, BuiltinType::Boolean, Status::Good},
        {organizes, AttributeId::Symmetric, BuiltinType::Boolean, Status::Good},
        {organizes, AttributeId::InverseName, BuiltinType::LocalizedText, Status::Good},
        {NodeId(0, Id::ServerStatus_State), AttributeId::Value, BuiltinType::Int32, Status::Good},
        {NodeId(0, Id::Server_ServerStatus), AttributeId::Value, BuiltinType::ExtensionObject, Status::Good},
        {NodeId(7, 7), AttributeId::Value, BuiltinType::Null, Status::BadNodeIdUnknown},
        {tag, static_cast<AttributeId>(99), BuiltinType::Null, Status::BadAttributeIdInvalid},
    };
    ReadRequest request;
    for (const Case &c : cases)
        request.nodesToRead.append({c.node, static_cast<uint32_t>(c.attribute), {}, {}});
    const auto [status, response] = call<ReadRequest, ReadResponse>(request);
    ASSERT_EQ(status, Status::Good);
    ASSERT_EQ(response.results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DataValue &result = response.results[i];
        EXPECT_EQ(result.status.value_or(Status::Good), cases[i].status) << i;
        EXPECT_EQ(result.value.value_or(Variant()).type, cases[i].type) << i;
    }
}

TEST_F(Loopback, WritesCheckTypeAndAccessAndReachTheCallback)
{
    connectClient();
    std::unique_ptr<ClientNode> node(client.node("ns=2;s=Name"));
    QList<StatusCode> results;
    QObject::connect(node.get(), &ClientNode::attributeWritten,
                     [&](AttributeId, StatusCode status) { results.append(status); });
    node->writeValueAttribute(QStringLiteral("valve"), BuiltinType::String);
    node->writeValueAttribute(2.5, BuiltinType::Double);
    ASSERT_TRUE(wait([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], Status::Good);
    EXPECT_EQ(results[1], Status::BadTypeMismatch);
    EXPECT_EQ(tags->writes(), QList<QString>{"Name=valve"});
    EXPECT_EQ(readValue(tags->tagId("Name")).value, Variant::fromString("valve"));

    WriteRequest request;
    WriteValue namespaces;
    namespaces.nodeId = NodeId(0, Id::Server_NamespaceArray);
    namespaces.value.value = Variant{BuiltinType::String, true, {QByteArray("x")}, {}};
    WriteValue display_name;
    display_name.nodeId = tags->tagId("Name");
    display_name.attributeId = static_cast<uint32_t>(AttributeId::DisplayName);
    WriteValue missing;
    missing.nodeId = NodeId(9, 9);
    request.nodesToWrite = {namespaces, display_name, missing};
    const auto [status, response] = call<WriteRequest, WriteResponse>(request);
    EXPECT_EQ(status, Status::Good);
    EXPECT_EQ(response.results,
              (QList<StatusCode>{Status::BadNotWritable, Status::BadNotWritable, Status::BadNodeIdUnknown}));
}

TEST_F(Loopback, BrowseFindsTheTagsAndPagesWithContinuationPoints)
{
    connectClient();
    BrowseRequest request;
    BrowseDescription objects;
    objects.nodeId = NodeId(0, Id::ObjectsFolder);
    BrowseDescription root;
    root.nodeId = tags->rootId();
    request.nodesToBrowse = {objects, root};
    auto [status, response] = call<BrowseRequest, BrowseResponse>(request);
    ASSERT_EQ(status, Status::Good);
    ASSERT_EQ(response.results.size(), 2);
    QList<QByteArray> names;
    for (const ReferenceDescription &r : response.results[0].references)
        names.append(r.browseName.name);
    EXPECT_TRUE(names.contains("Server") && names.contains("Test")) << names.join(',').constData();
    ASSERT_EQ(response.results[1].references.size(), 2);
    EXPECT_EQ(response.results[1].references[0].nodeId.id, tags->tagId("Speed"));
    EXPECT_EQ(response.results[1].references[0].referenceTypeId, NodeId(0, Id::HasComponent));
    EXPECT_EQ(response.results[1].references[0].typeDefinition.id, NodeId(0, Id::BaseDataVariableType));
    EXPECT_EQ(response.results[1].references[0].nodeClass, static_cast<int32_t>(NodeClass::Variable));

    request.nodesToBrowse = {root};
    request.requestedMaxReferencesPerNode = 1;
    std::tie(status, response) = call<BrowseRequest, BrowseResponse>(request);
    ASSERT_EQ(response.results[0].references.size(), 1);
    const QByteArray point = response.results[0].continuationPoint;
    ASSERT_FALSE(point.isEmpty());
    BrowseNextRequest next;
    next.continuationPoints = {point};
    auto [next_status, next_response] = call<BrowseNextRequest, BrowseNextResponse>(next);
    ASSERT_EQ(next_response.results.size(), 1);
    EXPECT_EQ(next_response.results[0].references[0].nodeId.id, tags->tagId("Name"));
    // A used continuation point is gone.
    std::tie(next_status, next_response) = call<BrowseNextRequest, BrowseNextResponse>(next);
    EXPECT_EQ(next_response.results[0].statusCode, Status::BadContinuationPointInvalid);

    BrowseDescription bad_direction = root;
    bad_direction.browseDirection = 7;
    BrowseDescription bad_type = root;
    bad_type.referenceTypeId = tags->tagId("Speed");
    request.nodesToBrowse = {bad_direction, bad_type};
    std::tie(status, response) = call<BrowseRequest, BrowseResponse>(request);
    EXPECT_EQ(response.results[0].statusCode, Status::BadBrowseDirectionInvalid);
    EXPECT_EQ(response.results[1].statusCode, Status::BadReferenceTypeIdInvalid);
}

TEST_F(Loopback, TranslateBrowsePathsFollowsBrowseNames)
{
    connectClient();
    auto path = [&](const QByteArray &last) {
        BrowsePath p;
        p.startingNode = NodeId(0, Id::ObjectsFolder);
        p.elements = {{NodeId(0, Id::HierarchicalReferences), false, true, {2, "Test"}},
                      {NodeId(0, Id::HierarchicalReferences), false, true, {2, last}}};
        return p;
    };
    TranslateBrowsePathsRequest request;
    request.browsePaths = {path("Speed"), path("Missing")};
    const auto [status, response] = call<TranslateBrowsePathsRequest, TranslateBrowsePathsResponse>(request);
    ASSERT_EQ(response.results.size(), 2);
    ASSERT_EQ(response.results[0].targets.size(), 1);
    EXPECT_EQ(response.results[0].targets[0].targetId.id, tags->tagId("Speed"));
    EXPECT_EQ(response.results[1].statusCode, Status::BadNoMatch);
}

TEST_F(Loopback, NamespaceArrayListsTheAddedUriAtIndexTwo)
{
    EXPECT_EQ(tags->server().addNamespace("urn:korvane:test"), 2);
    EXPECT_EQ(tags->server().addNamespace("urn:other"), 3);
    connectClient();
    const DataValue value = readValue(NodeId(0, Id::Server_NamespaceArray));
    ASSERT_TRUE(value.value && value.value->array);
    ASSERT_EQ(value.value->values.size(), 4);
    EXPECT_EQ(value.value->values[0].toByteArray(), "http://opcfoundation.org/UA/");
    EXPECT_EQ(value.value->values[1].toByteArray(), "urn:korvane:uastack:server");
    EXPECT_EQ(value.value->values[2].toByteArray(), "urn:korvane:test");
}

TEST_F(Loopback, SubscriptionSeesALibraryWrite)
{
    connectClient();
    std::unique_ptr<ClientNode> node(client.node("ns=2;s=Speed"));
    QList<QVariant> updates;
    QObject::connect(node.get(), &ClientNode::attributeUpdated,
                     [&](AttributeId attribute, const QVariant &value) {
                         if (attribute == AttributeId::Value)
                             updates.append(value);
                     });
    node->enableMonitoring(AttributeId::Value, 50);
    ASSERT_TRUE(wait([&] { return updates.size() == 1; }));
    EXPECT_EQ(updates[0], QVariant("1"));
    // Monitoring was asked for while the shared subscription was still being created: its 50 ms
    // interval must hold all the same, not the subscription's default of a second.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(tags->setTag("Speed", "9"), Status::Good);
    ASSERT_TRUE(wait([&] { return updates.size() == 2; }));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(updates[1], QVariant("9"));
    EXPECT_EQ(tags->writes(), QList<QString>{"Speed=9"});
}

TEST_F(Loopback, UnsupportedAndUnavailableServicesAnswerWithTheirStatus)
{
    connectClient();
    RepublishRequest republish;
    EXPECT_EQ((call<RepublishRequest, ServiceFault>(republish).first), Status::BadSubscriptionIdInvalid);
    EXPECT_EQ((call<HistoryReadRequest, ServiceFault>(HistoryReadRequest{}).first), Status::BadServiceUnsupported);

    auto channel = openChannel();
    ReadRequest read;
    read.nodesToRead = {{NodeId(0, Id::ServerStatus_State), 13, {}, {}}};
    EXPECT_EQ((rawCall<ReadRequest, ReadResponse>(*channel, read).first), Status::BadSessionIdInvalid);
}

TEST_F(Loopback, RepublishHasNoMessageToSend)
{
    connectClient();
    std::unique_ptr<ClientNode> node(client.node("ns=2;s=Speed"));
    bool updated = false;
    QObject::connect(node.get(), &ClientNode::attributeUpdated, [&] { updated = true; });
    node->enableMonitoring(AttributeId::Value, 50);
    ASSERT_TRUE(wait([&] { return updated; }));
    CreateSubscriptionRequest create;
    const auto [status, created] = call<CreateSubscriptionRequest, CreateSubscriptionResponse>(create);
    ASSERT_EQ(status, Status::Good);
    RepublishRequest republish;
    republish.subscriptionId = created.subscriptionId;
    republish.retransmitSequenceNumber = 1;
    EXPECT_EQ((call<RepublishRequest, ServiceFault>(republish).first), Status::BadMessageNotAvailable);
}

TEST_F(Loopback, OnlyTheAnonymousIdentityIsAccepted)
{
    auto channel = openChannel();
    CreateSessionRequest create;
    create.requestedSessionTimeout = 10000;
    const auto [status, session] = rawCall<CreateSessionRequest, CreateSessionResponse>(*channel, create);
    ASSERT_EQ(status, Status::Good);
    ActivateSessionRequest activate;
    activate.requestHeader.authenticationToken = session.authenticationToken;
    Encoder user;
    user.string("username");
    user.string("user");
    user.string("secret");
    user.string(QByteArray());
    activate.userIdentityToken = {NodeId(0, 324), ExtensionObject::Binary, user.buffer};
    EXPECT_EQ((rawCall<ActivateSessionRequest, ActivateSessionResponse>(*channel, activate).first),
              Status::BadIdentityTokenInvalid);
    activate.userIdentityToken = wrapExtension(Id::AnonymousIdentityToken, AnonymousIdentityToken{"anonymous"});
    EXPECT_EQ((rawCall<ActivateSessionRequest, ActivateSessionResponse>(*channel, activate).first), Status::Good);
}

TEST_F(Loopback, GarbageGetsAnErrorAndAClosedSocket)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        StatusCode error;
    } cases[] = {
        {"not a message", QByteArray("GARBAGE!garbage!"), Status::BadTcpMessageTypeInvalid},
        {"message before Hello", hex("4d534746 18000000 01000000 01000000 01000000 01000000"),
         Status::BadTcpMessageTypeInvalid},
        {"Hello then an oversized chunk", encodeHello(HelloMessage()) + hex("4d534743 00000001"),
         Status::BadTcpMessageTooLarge},
        {"Hello then a message on no channel",
         encodeHello(HelloMessage()) + hex("4d534746 18000000 01000000 01000000 01000000 01000000"),
         Status::BadTcpSecureChannelUnknown},
    };
    for (const Case &c : cases) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", tags->server().port());
        ASSERT_TRUE(wait([&] { return socket.state() == QAbstractSocket::ConnectedState; })) << c.name;
        socket.write(c.bytes);
        QByteArray received;
        ASSERT_TRUE(wait([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        })) << c.name;
        received += socket.readAll();
        const qsizetype at = received.indexOf("ERRF");
        ASSERT_GE(at, 0) << c.name;
        EXPECT_EQ(statusName(decodeError(received.mid(at))->error), statusName(c.error)) << c.name;
    }
    EXPECT_TRUE(wait([&] { return tags->server().channelCount() == 0; }));
}

TEST_F(Loopback, ChannelIsRenewedBeforeItsTokenExpires)
{
    auto channel = openChannel(1000);
    const uint32_t first = channel->tokenId();
    ASSERT_TRUE(wait([&] { return channel->tokenId() != first; }, 3000));
    // The token expires a quarter past its lifetime; the renewed channel outlives that.
    QElapsedTimer clock;
    clock.start();
    wait([&] { return clock.elapsed() > 1500; });
    EXPECT_TRUE(channel->isOpen());
    GetEndpointsRequest request;
    EXPECT_EQ((rawCall<GetEndpointsRequest, GetEndpointsResponse>(*channel, request).first), Status::Good);
}

TEST_F(Loopback, OneMegabyteReadResponseCrossesChunks)
{
    const QString big(1 << 20, QLatin1Char('z'));
    ASSERT_EQ(tags->addTag("Big", big), Status::Good);
    connectClient();
    EXPECT_EQ(readValue(tags->tagId("Big")).value, Variant::fromString(big));
}

TEST_F(Loopback, ServerShutdownDisconnectsTheClient)
{
    connectClient();
    bool disconnected = false;
    QObject::connect(&client, &Client::disconnected, [&] { disconnected = true; });
    tags->server().shutdown();
    EXPECT_TRUE(wait([&] { return disconnected; }, 3000));
    EXPECT_EQ(client.state(), Client::State::Disconnected);
}

TEST_F(Loopback, ClosedPortGivesABadStatus)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    StatusCode status = Status::Good;
    EXPECT_TRUE(endpoints(url, &status).isEmpty());
    EXPECT_EQ(status, Status::BadConnectionRejected);

    EndpointDescription endpoint = endpoints(tags->url())[0];
    endpoint.endpointUrl = url.toUtf8();
    QList<QString> signals_seen;
    QObject::connect(&client, &Client::connectError, [&](StatusCode code) {
        signals_seen.append(QStringLiteral("connectError ") + statusName(code));
    });
    QObject::connect(&client, &Client::connected, [&] { signals_seen.append("connected"); });
    QObject::connect(&client, &Client::disconnected, [&] { signals_seen.append("disconnected"); });
    client.connectToEndpoint(endpoint);
    ASSERT_TRUE(wait([&] { return signals_seen.size() == 2; }));
    EXPECT_EQ(signals_seen, (QList<QString>{"connectError BadConnectionRejected", "disconnected"}));
}

TEST(ServerStartup, TakenPortIsBad)
{
    TagServer first;
    ASSERT_EQ(first.server().startup(), Status::Good);
    ServerConfig config = TagServer::loopbackConfig();
    config.port = first.server().port();
    Server second(config);
    EXPECT_TRUE(isBad(second.startup()));
    ServerConfig not_local = TagServer::loopbackConfig();
    not_local.host = "not an address";
    EXPECT_TRUE(isBad(Server(not_local).startup()));
}

TEST(ServerNodes, AddDeleteAndContextFollowTheCallsOfTheDriver)
{
    TagServer tags;
    Server &server = tags.server();
    const NodeId folder = NodeId::string(2, "Folder");
    EXPECT_EQ(server.addObjectNode(folder, NodeId(2, 999), NodeId(0, Id::Organizes), {2, "F"}, {}),
              Status::BadParentNodeIdInvalid);
    ASSERT_EQ(server.addObjectNode(folder, NodeId(0, Id::ObjectsFolder), NodeId(0, Id::Organizes), {2, "F"}, {}),
              Status::Good);
    EXPECT_EQ(server.addObjectNode(folder, NodeId(0, Id::ObjectsFolder), NodeId(0, Id::Organizes), {2, "F"}, {}),
              Status::BadNodeIdExists);

    // Two contexts, and a data source that serves whichever the node holds.
    QString first = "first", second = "second";
    VariableAttributes attributes;
    attributes.dataType = NodeId(0, Id::String);
    DataSource source;
    source.read = [](void *context, DataValue *out) {
        out->value = Variant::fromString(*static_cast<QString *>(context));
        return Status::Good;
    };
    const NodeId variable = NodeId::string(2, "Folder/Value");
    ASSERT_EQ(server.addDataSourceVariableNode(variable, folder, NodeId(0, Id::HasComponent), {2, "Value"},
                                               NodeId(0, Id::BaseDataVariableType), attributes, source, &first),
              Status::Good);
    EXPECT_EQ(server.readValue(variable).value, Variant::fromString("first"));
    ASSERT_EQ(server.setNodeContext(variable, &second), Status::Good);
    EXPECT_EQ(server.readValue(variable).value, Variant::fromString("second"));
    // A data source without a write callback refuses local writes.
    EXPECT_EQ(server.writeValue(variable, Variant::fromString("x")), Status::BadNotWritable);

    auto folderReferencesTo = [&](const NodeId &target) {
        int count = 0;
        for (const Reference &r : server.addressSpace().find(folder)->references)
            count += r.target == target;
        return count;
    };
    EXPECT_EQ(folderReferencesTo(variable), 1);
    ASSERT_EQ(server.deleteNode(variable, true), Status::Good);
    EXPECT_EQ(folderReferencesTo(variable), 0);
    EXPECT_EQ(server.readValue(variable).status, std::optional<StatusCode>(Status::BadNodeIdUnknown));
    EXPECT_EQ(server.deleteNode(variable, true), Status::BadNodeIdUnknown);
    EXPECT_EQ(server.setNodeContext(variable, &first), Status::BadNodeIdUnknown);
}

TEST_F(Loopback, FindServersDescribesThisServer)
{
    auto channel = openChannel();
    FindServersRequest request;
    const auto [status, response] = rawCall<FindServersRequest, FindServersResponse>(*channel, request);
    ASSERT_EQ(status, Status::Good);
    ASSERT_EQ(response.servers.size(), 1);
    EXPECT_EQ(response.servers[0].applicationUri, "urn:korvane:uastack:server");
    EXPECT_EQ(response.servers[0].discoveryUrls, QList<QByteArray>{tags->url().toUtf8()});
    request.serverUris = {"urn:someone:else"};
    EXPECT_TRUE((rawCall<FindServersRequest, FindServersResponse>(*channel, request).second.servers.isEmpty()));
}

class Bounds : public Loopback {
protected:
    void SetUp() override
    {
        ServerConfig config = TagServer::loopbackConfig();
        config.helloTimeoutMs = 200;
        config.sessionlessChannelTimeoutMs = 300;
        config.minSessionTimeoutMs = 100;
        config.maxSessions = 2;
        config.maxPublishRequestsPerSession = 2;
        start(config);
    }
};

TEST_F(Bounds, SilentConnectionsAndSessionlessChannelsAreClosed)
{
    QTcpSocket silent;
    silent.connectToHost("127.0.0.1", tags->server().port());
    auto channel = openChannel();
    bool failed = false;
    QObject::connect(channel.get(), &ClientChannel::failed, [&] { failed = true; });
    EXPECT_TRUE(wait([&] { return silent.state() == QAbstractSocket::UnconnectedState && failed; }, 3000));
    EXPECT_TRUE(wait([&] { return tags->server().channelCount() == 0; }));
}

TEST_F(Bounds, UnusedSessionsTimeOutAndTheirNumberIsBounded)
{
    auto channel = openChannel();
    CreateSessionRequest create;
    create.requestedSessionTimeout = 150;
    EXPECT_EQ((rawCall<CreateSessionRequest, CreateSessionResponse>(*channel, create).first), Status::Good);
    EXPECT_EQ((rawCall<CreateSessionRequest, CreateSessionResponse>(*channel, create).first), Status::Good);
    EXPECT_EQ((rawCall<CreateSessionRequest, CreateSessionResponse>(*channel, create).first),
              Status::BadTooManySessions);
    EXPECT_TRUE(wait([&] { return tags->server().sessionCount() == 0; }, 2000));
}

TEST_F(Bounds, QueuedPublishRequestsAreBounded)
{
    connectClient();
    std::unique_ptr<ClientNode> node(client.node("ns=2;s=Speed"));
    node->enableMonitoring(AttributeId::Value, 1000);
    bool updated = false;
    QObject::connect(node.get(), &ClientNode::attributeUpdated, [&] { updated = true; });
    ASSERT_TRUE(wait([&] { return updated; }));
    // With two requests allowed to wait, the oldest of three more is answered at once.
    QList<StatusCode> answers;
    for (int i = 0; i < 3; ++i)
        client.call<PublishRequest, PublishResponse>(
            PublishRequest{}, [&](StatusCode s, const PublishResponse &) { answers.append(s); });
    ASSERT_TRUE(wait([&] { return !answers.isEmpty(); }, 3000));
    EXPECT_EQ(answers[0], Status::BadTooManyPublishRequests);
    EXPECT_EQ(client.state(), Client::State::Connected);
}

}  // namespace
