// The service structures the library exchanges, each with its field list and, for messages, the id of its
// binary encoding (the four-byte node id that precedes the body on the wire).
#pragma once

#include "ua_archive.h"

namespace ua {

// Ids of standard nodes and encodings used across the library.
namespace Id {
constexpr uint32_t Boolean = 1, Int32 = 6, UInt32 = 7, Double = 11, String = 12, DateTime = 13, LocalizedText = 21,
                   BaseDataType = 24, Structure = 22, Number = 26, Integer = 27, UInteger = 28, Enumeration = 29;
constexpr uint32_t References = 31, NonHierarchicalReferences = 32, HierarchicalReferences = 33, HasChild = 34,
                   Organizes = 35, HasTypeDefinition = 40, Aggregates = 44, HasSubtype = 45, HasProperty = 46,
                   HasComponent = 47;
constexpr uint32_t BaseObjectType = 58, FolderType = 61, BaseVariableType = 62, BaseDataVariableType = 63,
                   PropertyType = 68;
constexpr uint32_t RootFolder = 84, ObjectsFolder = 85, TypesFolder = 86, ViewsFolder = 87, ObjectTypesFolder = 88,
                   VariableTypesFolder = 89, DataTypesFolder = 90, ReferenceTypesFolder = 91;
constexpr uint32_t ServerType = 2004, ServerStatusType = 2138, BuildInfoType = 3051, ServerState = 852,
                   ServerStatusDataType = 862, BuildInfo = 338, BuildInfo_Binary = 340, UtcTime = 294;
constexpr uint32_t Server = 2253, Server_ServerArray = 2254, Server_NamespaceArray = 2255, Server_ServerStatus = 2256,
                   ServerStatus_StartTime = 2257, ServerStatus_CurrentTime = 2258, ServerStatus_State = 2259,
                   ServerStatus_BuildInfo = 2260, BuildInfo_ProductName = 2261, BuildInfo_ProductUri = 2262,
                   BuildInfo_ManufacturerName = 2263, BuildInfo_SoftwareVersion = 2264,
                   BuildInfo_BuildNumber = 2265, BuildInfo_BuildDate = 2266;
constexpr uint32_t AnonymousIdentityToken = 321, UserNameIdentityToken = 324, X509IdentityToken = 327,
                   ServerStatusDataType_Binary = 864, DataChangeNotification = 811;
}  // namespace Id

enum class AttributeId : uint32_t {
    NodeId = 1, NodeClass = 2, BrowseName = 3, DisplayName = 4, Description = 5, WriteMask = 6, UserWriteMask = 7,
    IsAbstract = 8, Symmetric = 9, InverseName = 10, ContainsNoLoops = 11, EventNotifier = 12, Value = 13,
    DataType = 14, ValueRank = 15, ArrayDimensions = 16, AccessLevel = 17, UserAccessLevel = 18,
    MinimumSamplingInterval = 19, Historizing = 20, Executable = 21, UserExecutable = 22,
};

enum class NodeClass : int32_t {
    Unspecified = 0, Object = 1, Variable = 2, Method = 4, ObjectType = 8, VariableType = 16, ReferenceType = 32,
    DataType = 64, View = 128,
};

enum MessageSecurityMode : int32_t { SecurityModeInvalid = 0, SecurityModeNone = 1, SecurityModeSign = 2,
                                     SecurityModeSignAndEncrypt = 3 };
enum TimestampsToReturn : int32_t { TimestampsSource = 0, TimestampsServer = 1, TimestampsBoth = 2,
                                    TimestampsNeither = 3 };
enum BrowseDirection : int32_t { BrowseForward = 0, BrowseInverse = 1, BrowseBoth = 2 };

constexpr uint8_t k_access_current_read = 0x01;
constexpr uint8_t k_access_current_write = 0x02;

struct RequestHeader {
    NodeId authenticationToken;
    int64_t timestamp = 0;
    uint32_t requestHandle = 0;
    uint32_t returnDiagnostics = 0;
    QByteArray auditEntryId;
    uint32_t timeoutHint = 0;
    ExtensionObject additionalHeader;
};
template <typename A> void fields(A &a, RequestHeader &v)
{
    a(v.authenticationToken); a(v.timestamp); a(v.requestHandle); a(v.returnDiagnostics); a(v.auditEntryId);
    a(v.timeoutHint); a(v.additionalHeader);
}

struct ResponseHeader {
    int64_t timestamp = 0;
    uint32_t requestHandle = 0;
    StatusCode serviceResult = Status::Good;
    DiagnosticInfo serviceDiagnostics;
    QList<QByteArray> stringTable;
    ExtensionObject additionalHeader;
};
template <typename A> void fields(A &a, ResponseHeader &v)
{
    a(v.timestamp); a(v.requestHandle); a(v.serviceResult); a(v.serviceDiagnostics); a(v.stringTable);
    a(v.additionalHeader);
}

struct ServiceFault {
    static constexpr uint32_t k_binary_id = 397;
    ResponseHeader responseHeader;
};
template <typename A> void fields(A &a, ServiceFault &v) { a(v.responseHeader); }

// ---- Secure channel
struct ChannelSecurityToken {
    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    int64_t createdAt = 0;
    uint32_t revisedLifetime = 0;
};
template <typename A> void fields(A &a, ChannelSecurityToken &v)
{
    a(v.channelId); a(v.tokenId); a(v.createdAt); a(v.revisedLifetime);
}

struct OpenSecureChannelRequest {
    static constexpr uint32_t k_binary_id = 446;
    enum : int32_t { Issue = 0, Renew = 1 };
    RequestHeader requestHeader;
    uint32_t clientProtocolVersion = 0;
    int32_t requestType = Issue;
    int32_t securityMode = SecurityModeNone;
    QByteArray clientNonce;
    uint32_t requestedLifetime = 0;
};
template <typename A> void fields(A &a, OpenSecureChannelRequest &v)
{
    a(v.requestHeader); a(v.clientProtocolVersion); a(v.requestType); a(v.securityMode); a(v.clientNonce);
    a(v.requestedLifetime);
}

struct OpenSecureChannelResponse {
    static constexpr uint32_t k_binary_id = 449;
    ResponseHeader responseHeader;
    uint32_t serverProtocolVersion = 0;
    ChannelSecurityToken securityToken;
    QByteArray serverNonce;
};
template <typename A> void fields(A &a, OpenSecureChannelResponse &v)
{
    a(v.responseHeader); a(v.serverProtocolVersion); a(v.securityToken); a(v.serverNonce);
}

struct CloseSecureChannelRequest {
    static constexpr uint32_t k_binary_id = 452;
    RequestHeader requestHeader;
};
template <typename A> void fields(A &a, CloseSecureChannelRequest &v) { a(v.requestHeader); }

// ---- Discovery
struct ApplicationDescription {
    enum : int32_t { Server = 0, Client = 1, ClientAndServer = 2, DiscoveryServer = 3 };
    QByteArray applicationUri;
    QByteArray productUri;
    LocalizedText applicationName;
    int32_t applicationType = Server;
    QByteArray gatewayServerUri;
    QByteArray discoveryProfileUri;
    QList<QByteArray> discoveryUrls;
};
template <typename A> void fields(A &a, ApplicationDescription &v)
{
    a(v.applicationUri); a(v.productUri); a(v.applicationName); a(v.applicationType); a(v.gatewayServerUri);
    a(v.discoveryProfileUri); a(v.discoveryUrls);
}

struct UserTokenPolicy {
    enum : int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
    QByteArray policyId;
    int32_t tokenType = Anonymous;
    QByteArray issuedTokenType;
    QByteArray issuerEndpointUrl;
    QByteArray securityPolicyUri;
};
template <typename A> void fields(A &a, UserTokenPolicy &v)
{
    a(v.policyId); a(v.tokenType); a(v.issuedTokenType); a(v.issuerEndpointUrl); a(v.securityPolicyUri);
}

struct EndpointDescription {
    QByteArray endpointUrl;
    ApplicationDescription server;
    QByteArray serverCertificate;
    int32_t securityMode = SecurityModeNone;
    QByteArray securityPolicyUri;
    QList<UserTokenPolicy> userIdentityTokens;
    QByteArray transportProfileUri;
    uint8_t securityLevel = 0;
};
template <typename A> void fields(A &a, EndpointDescription &v)
{
    a(v.endpointUrl); a(v.server); a(v.serverCertificate); a(v.securityMode); a(v.securityPolicyUri);
    a(v.userIdentityTokens); a(v.transportProfileUri); a(v.securityLevel);
}

struct GetEndpointsRequest {
    static constexpr uint32_t k_binary_id = 428;
    RequestHeader requestHeader;
    QByteArray endpointUrl;
    QList<QByteArray> localeIds;
    QList<QByteArray> profileUris;
};
template <typename A> void fields(A &a, GetEndpointsRequest &v)
{
    a(v.requestHeader); a(v.endpointUrl); a(v.localeIds); a(v.profileUris);
}

struct GetEndpointsResponse {
    static constexpr uint32_t k_binary_id = 431;
    ResponseHeader responseHeader;
    QList<EndpointDescription> endpoints;
};
template <typename A> void fields(A &a, GetEndpointsResponse &v) { a(v.responseHeader); a(v.endpoints); }

struct FindServersRequest {
    static constexpr uint32_t k_binary_id = 422;
    RequestHeader requestHeader;
    QByteArray endpointUrl;
    QList<QByteArray> localeIds;
    QList<QByteArray> serverUris;
};
template <typename A> void fields(A &a, FindServersRequest &v)
{
    a(v.requestHeader); a(v.endpointUrl); a(v.localeIds); a(v.serverUris);
}

struct FindServersResponse {
    static constexpr uint32_t k_binary_id = 425;
    ResponseHeader responseHeader;
    QList<ApplicationDescription> servers;
};
template <typename A> void fields(A &a, FindServersResponse &v) { a(v.responseHeader); a(v.servers); }

// ---- Sessions
// The length of the nonces a client and a server send when a session is created or activated.
constexpr int k_session_nonce_length = 32;

struct SignatureData {
    QByteArray algorithm;
    QByteArray signature;
};
template <typename A> void fields(A &a, SignatureData &v) { a(v.algorithm); a(v.signature); }

struct SignedSoftwareCertificate {
    QByteArray certificateData;
    QByteArray signature;
};
template <typename A> void fields(A &a, SignedSoftwareCertificate &v) { a(v.certificateData); a(v.signature); }

struct CreateSessionRequest {
    static constexpr uint32_t k_binary_id = 461;
    RequestHeader requestHeader;
    ApplicationDescription clientDescription;
    QByteArray serverUri;
    QByteArray endpointUrl;
    QByteArray sessionName;
    QByteArray clientNonce;
    QByteArray clientCertificate;
    double requestedSessionTimeout = 0;
    uint32_t maxResponseMessageSize = 0;
};
template <typename A> void fields(A &a, CreateSessionRequest &v)
{
    a(v.requestHeader); a(v.clientDescription); a(v.serverUri); a(v.endpointUrl); a(v.sessionName);
    a(v.clientNonce); a(v.clientCertificate); a(v.requestedSessionTimeout); a(v.maxResponseMessageSize);
}

struct CreateSessionResponse {
    static constexpr uint32_t k_binary_id = 464;
    ResponseHeader responseHeader;
    NodeId sessionId;
    NodeId authenticationToken;
    double revisedSessionTimeout = 0;
    QByteArray serverNonce;
    QByteArray serverCertificate;
    QList<EndpointDescription> serverEndpoints;
    QList<SignedSoftwareCertificate> serverSoftwareCertificates;
    SignatureData serverSignature;
    uint32_t maxRequestMessageSize = 0;
};
template <typename A> void fields(A &a, CreateSessionResponse &v)
{
    a(v.responseHeader); a(v.sessionId); a(v.authenticationToken); a(v.revisedSessionTimeout); a(v.serverNonce);
    a(v.serverCertificate); a(v.serverEndpoints); a(v.serverSoftwareCertificates); a(v.serverSignature);
    a(v.maxRequestMessageSize);
}

struct ActivateSessionRequest {
    static constexpr uint32_t k_binary_id = 467;
    RequestHeader requestHeader;
    SignatureData clientSignature;
    QList<SignedSoftwareCertificate> clientSoftwareCertificates;
    QList<QByteArray> localeIds;
    ExtensionObject userIdentityToken;
    SignatureData userTokenSignature;
};
template <typename A> void fields(A &a, ActivateSessionRequest &v)
{
    a(v.requestHeader); a(v.clientSignature); a(v.clientSoftwareCertificates); a(v.localeIds);
    a(v.userIdentityToken); a(v.userTokenSignature);
}

struct ActivateSessionResponse {
    static constexpr uint32_t k_binary_id = 470;
    ResponseHeader responseHeader;
    QByteArray serverNonce;
    QList<StatusCode> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, ActivateSessionResponse &v)
{
    a(v.responseHeader); a(v.serverNonce); a(v.results); a(v.diagnosticInfos);
}

struct AnonymousIdentityToken {
    QByteArray policyId;
};
template <typename A> void fields(A &a, AnonymousIdentityToken &v) { a(v.policyId); }

struct UserNameIdentityToken {
    QByteArray policyId;
    QByteArray userName;
    QByteArray password;             // encrypted unless encryptionAlgorithm is null
    QByteArray encryptionAlgorithm;
};
template <typename A> void fields(A &a, UserNameIdentityToken &v)
{
    a(v.policyId); a(v.userName); a(v.password); a(v.encryptionAlgorithm);
}

struct X509IdentityToken {
    QByteArray policyId;
    QByteArray certificateData;
};
template <typename A> void fields(A &a, X509IdentityToken &v) { a(v.policyId); a(v.certificateData); }

struct CloseSessionRequest {
    static constexpr uint32_t k_binary_id = 473;
    RequestHeader requestHeader;
    bool deleteSubscriptions = true;
};
template <typename A> void fields(A &a, CloseSessionRequest &v) { a(v.requestHeader); a(v.deleteSubscriptions); }

struct CloseSessionResponse {
    static constexpr uint32_t k_binary_id = 476;
    ResponseHeader responseHeader;
};
template <typename A> void fields(A &a, CloseSessionResponse &v) { a(v.responseHeader); }

// ---- Attributes
struct ReadValueId {
    NodeId nodeId;
    uint32_t attributeId = static_cast<uint32_t>(AttributeId::Value);
    QByteArray indexRange;
    QualifiedName dataEncoding;
};
template <typename A> void fields(A &a, ReadValueId &v)
{
    a(v.nodeId); a(v.attributeId); a(v.indexRange); a(v.dataEncoding);
}

struct ReadRequest {
    static constexpr uint32_t k_binary_id = 631;
    RequestHeader requestHeader;
    double maxAge = 0;
    int32_t timestampsToReturn = TimestampsBoth;
    QList<ReadValueId> nodesToRead;
};
template <typename A> void fields(A &a, ReadRequest &v)
{
    a(v.requestHeader); a(v.maxAge); a(v.timestampsToReturn); a(v.nodesToRead);
}

struct ReadResponse {
    static constexpr uint32_t k_binary_id = 634;
    ResponseHeader responseHeader;
    QList<DataValue> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, ReadResponse &v) { a(v.responseHeader); a(v.results); a(v.diagnosticInfos); }

struct WriteValue {
    NodeId nodeId;
    uint32_t attributeId = static_cast<uint32_t>(AttributeId::Value);
    QByteArray indexRange;
    DataValue value;
};
template <typename A> void fields(A &a, WriteValue &v) { a(v.nodeId); a(v.attributeId); a(v.indexRange); a(v.value); }

struct WriteRequest {
    static constexpr uint32_t k_binary_id = 673;
    RequestHeader requestHeader;
    QList<WriteValue> nodesToWrite;
};
template <typename A> void fields(A &a, WriteRequest &v) { a(v.requestHeader); a(v.nodesToWrite); }

struct WriteResponse {
    static constexpr uint32_t k_binary_id = 676;
    ResponseHeader responseHeader;
    QList<StatusCode> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, WriteResponse &v) { a(v.responseHeader); a(v.results); a(v.diagnosticInfos); }

// ---- View
struct ViewDescription {
    NodeId viewId;
    int64_t timestamp = 0;
    uint32_t viewVersion = 0;
};
template <typename A> void fields(A &a, ViewDescription &v) { a(v.viewId); a(v.timestamp); a(v.viewVersion); }

struct BrowseDescription {
    NodeId nodeId;
    int32_t browseDirection = BrowseForward;
    NodeId referenceTypeId = NodeId(0, Id::HierarchicalReferences);
    bool includeSubtypes = true;
    uint32_t nodeClassMask = 0;
    uint32_t resultMask = 0x3F;
};
template <typename A> void fields(A &a, BrowseDescription &v)
{
    a(v.nodeId); a(v.browseDirection); a(v.referenceTypeId); a(v.includeSubtypes); a(v.nodeClassMask);
    a(v.resultMask);
}

struct ReferenceDescription {
    NodeId referenceTypeId;
    bool isForward = true;
    ExpandedNodeId nodeId;
    QualifiedName browseName;
    LocalizedText displayName;
    int32_t nodeClass = 0;
    ExpandedNodeId typeDefinition;
};
template <typename A> void fields(A &a, ReferenceDescription &v)
{
    a(v.referenceTypeId); a(v.isForward); a(v.nodeId); a(v.browseName); a(v.displayName); a(v.nodeClass);
    a(v.typeDefinition);
}

struct BrowseResult {
    StatusCode statusCode = Status::Good;
    QByteArray continuationPoint;
    QList<ReferenceDescription> references;
};
template <typename A> void fields(A &a, BrowseResult &v) { a(v.statusCode); a(v.continuationPoint); a(v.references); }

struct BrowseRequest {
    static constexpr uint32_t k_binary_id = 527;
    RequestHeader requestHeader;
    ViewDescription view;
    uint32_t requestedMaxReferencesPerNode = 0;
    QList<BrowseDescription> nodesToBrowse;
};
template <typename A> void fields(A &a, BrowseRequest &v)
{
    a(v.requestHeader); a(v.view); a(v.requestedMaxReferencesPerNode); a(v.nodesToBrowse);
}

struct BrowseResponse {
    static constexpr uint32_t k_binary_id = 530;
    ResponseHeader responseHeader;
    QList<BrowseResult> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, BrowseResponse &v) { a(v.responseHeader); a(v.results); a(v.diagnosticInfos); }

struct BrowseNextRequest {
    static constexpr uint32_t k_binary_id = 533;
    RequestHeader requestHeader;
    bool releaseContinuationPoints = false;
    QList<QByteArray> continuationPoints;
};
template <typename A> void fields(A &a, BrowseNextRequest &v)
{
    a(v.requestHeader); a(v.releaseContinuationPoints); a(v.continuationPoints);
}

struct BrowseNextResponse {
    static constexpr uint32_t k_binary_id = 536;
    ResponseHeader responseHeader;
    QList<BrowseResult> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, BrowseNextResponse &v)
{
    a(v.responseHeader); a(v.results); a(v.diagnosticInfos);
}

struct RelativePathElement {
    NodeId referenceTypeId = NodeId(0, Id::HierarchicalReferences);
    bool isInverse = false;
    bool includeSubtypes = true;
    QualifiedName targetName;
};
template <typename A> void fields(A &a, RelativePathElement &v)
{
    a(v.referenceTypeId); a(v.isInverse); a(v.includeSubtypes); a(v.targetName);
}

struct BrowsePath {
    NodeId startingNode;
    QList<RelativePathElement> elements;  // the RelativePath structure holds only this list
};
template <typename A> void fields(A &a, BrowsePath &v) { a(v.startingNode); a(v.elements); }

struct BrowsePathTarget {
    ExpandedNodeId targetId;
    uint32_t remainingPathIndex = 0xFFFFFFFF;
};
template <typename A> void fields(A &a, BrowsePathTarget &v) { a(v.targetId); a(v.remainingPathIndex); }

struct BrowsePathResult {
    StatusCode statusCode = Status::Good;
    QList<BrowsePathTarget> targets;
};
template <typename A> void fields(A &a, BrowsePathResult &v) { a(v.statusCode); a(v.targets); }

struct TranslateBrowsePathsRequest {
    static constexpr uint32_t k_binary_id = 554;
    RequestHeader requestHeader;
    QList<BrowsePath> browsePaths;
};
template <typename A> void fields(A &a, TranslateBrowsePathsRequest &v) { a(v.requestHeader); a(v.browsePaths); }

struct TranslateBrowsePathsResponse {
    static constexpr uint32_t k_binary_id = 557;
    ResponseHeader responseHeader;
    QList<BrowsePathResult> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, TranslateBrowsePathsResponse &v)
{
    a(v.responseHeader); a(v.results); a(v.diagnosticInfos);
}

// ---- Subscriptions
struct CreateSubscriptionRequest {
    static constexpr uint32_t k_binary_id = 787;
    RequestHeader requestHeader;
    double requestedPublishingInterval = 1000;
    uint32_t requestedLifetimeCount = 60;
    uint32_t requestedMaxKeepAliveCount = 10;
    uint32_t maxNotificationsPerPublish = 0;
    bool publishingEnabled = true;
    uint8_t priority = 0;
};
template <typename A> void fields(A &a, CreateSubscriptionRequest &v)
{
    a(v.requestHeader); a(v.requestedPublishingInterval); a(v.requestedLifetimeCount);
    a(v.requestedMaxKeepAliveCount); a(v.maxNotificationsPerPublish); a(v.publishingEnabled); a(v.priority);
}

struct CreateSubscriptionResponse {
    static constexpr uint32_t k_binary_id = 790;
    ResponseHeader responseHeader;
    uint32_t subscriptionId = 0;
    double revisedPublishingInterval = 0;
    uint32_t revisedLifetimeCount = 0;
    uint32_t revisedMaxKeepAliveCount = 0;
};
template <typename A> void fields(A &a, CreateSubscriptionResponse &v)
{
    a(v.responseHeader); a(v.subscriptionId); a(v.revisedPublishingInterval); a(v.revisedLifetimeCount);
    a(v.revisedMaxKeepAliveCount);
}

struct ModifySubscriptionRequest {
    static constexpr uint32_t k_binary_id = 793;
    RequestHeader requestHeader;
    uint32_t subscriptionId = 0;
    double requestedPublishingInterval = 0;
    uint32_t requestedLifetimeCount = 0;
    uint32_t requestedMaxKeepAliveCount = 0;
    uint32_t maxNotificationsPerPublish = 0;
    uint8_t priority = 0;
};
template <typename A> void fields(A &a, ModifySubscriptionRequest &v)
{
    a(v.requestHeader); a(v.subscriptionId); a(v.requestedPublishingInterval); a(v.requestedLifetimeCount);
    a(v.requestedMaxKeepAliveCount); a(v.maxNotificationsPerPublish); a(v.priority);
}

struct ModifySubscriptionResponse {
    static constexpr uint32_t k_binary_id = 796;
    ResponseHeader responseHeader;
    double revisedPublishingInterval = 0;
    uint32_t revisedLifetimeCount = 0;
    uint32_t revisedMaxKeepAliveCount = 0;
};
template <typename A> void fields(A &a, ModifySubscriptionResponse &v)
{
    a(v.responseHeader); a(v.revisedPublishingInterval); a(v.revisedLifetimeCount); a(v.revisedMaxKeepAliveCount);
}

struct DeleteSubscriptionsRequest {
    static constexpr uint32_t k_binary_id = 847;
    RequestHeader requestHeader;
    QList<uint32_t> subscriptionIds;
};
template <typename A> void fields(A &a, DeleteSubscriptionsRequest &v) { a(v.requestHeader); a(v.subscriptionIds); }

// Answers of the services that carry one status per item and nothing else.
template <uint32_t BinaryId>
struct StatusListResponse {
    static constexpr uint32_t k_binary_id = BinaryId;
    ResponseHeader responseHeader;
    QList<StatusCode> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A, uint32_t B> void fields(A &a, StatusListResponse<B> &v)
{
    a(v.responseHeader); a(v.results); a(v.diagnosticInfos);
}
using DeleteSubscriptionsResponse = StatusListResponse<850>;
using DeleteMonitoredItemsResponse = StatusListResponse<784>;

struct MonitoringParameters {
    uint32_t clientHandle = 0;
    double samplingInterval = -1;
    ExtensionObject filter;
    uint32_t queueSize = 1;
    bool discardOldest = true;
};
template <typename A> void fields(A &a, MonitoringParameters &v)
{
    a(v.clientHandle); a(v.samplingInterval); a(v.filter); a(v.queueSize); a(v.discardOldest);
}

struct MonitoredItemCreateRequest {
    enum : int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };
    ReadValueId itemToMonitor;
    int32_t monitoringMode = Reporting;
    MonitoringParameters requestedParameters;
};
template <typename A> void fields(A &a, MonitoredItemCreateRequest &v)
{
    a(v.itemToMonitor); a(v.monitoringMode); a(v.requestedParameters);
}

struct MonitoredItemCreateResult {
    StatusCode statusCode = Status::Good;
    uint32_t monitoredItemId = 0;
    double revisedSamplingInterval = 0;
    uint32_t revisedQueueSize = 0;
    ExtensionObject filterResult;
};
template <typename A> void fields(A &a, MonitoredItemCreateResult &v)
{
    a(v.statusCode); a(v.monitoredItemId); a(v.revisedSamplingInterval); a(v.revisedQueueSize); a(v.filterResult);
}

struct CreateMonitoredItemsRequest {
    static constexpr uint32_t k_binary_id = 751;
    RequestHeader requestHeader;
    uint32_t subscriptionId = 0;
    int32_t timestampsToReturn = TimestampsBoth;
    QList<MonitoredItemCreateRequest> itemsToCreate;
};
template <typename A> void fields(A &a, CreateMonitoredItemsRequest &v)
{
    a(v.requestHeader); a(v.subscriptionId); a(v.timestampsToReturn); a(v.itemsToCreate);
}

struct CreateMonitoredItemsResponse {
    static constexpr uint32_t k_binary_id = 754;
    ResponseHeader responseHeader;
    QList<MonitoredItemCreateResult> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, CreateMonitoredItemsResponse &v)
{
    a(v.responseHeader); a(v.results); a(v.diagnosticInfos);
}

struct DeleteMonitoredItemsRequest {
    static constexpr uint32_t k_binary_id = 781;
    RequestHeader requestHeader;
    uint32_t subscriptionId = 0;
    QList<uint32_t> monitoredItemIds;
};
template <typename A> void fields(A &a, DeleteMonitoredItemsRequest &v)
{
    a(v.requestHeader); a(v.subscriptionId); a(v.monitoredItemIds);
}

struct SubscriptionAcknowledgement {
    uint32_t subscriptionId = 0;
    uint32_t sequenceNumber = 0;
};
template <typename A> void fields(A &a, SubscriptionAcknowledgement &v) { a(v.subscriptionId); a(v.sequenceNumber); }

struct NotificationMessage {
    uint32_t sequenceNumber = 0;
    int64_t publishTime = 0;
    QList<ExtensionObject> notificationData;
};
template <typename A> void fields(A &a, NotificationMessage &v)
{
    a(v.sequenceNumber); a(v.publishTime); a(v.notificationData);
}

struct MonitoredItemNotification {
    uint32_t clientHandle = 0;
    DataValue value;
};
template <typename A> void fields(A &a, MonitoredItemNotification &v) { a(v.clientHandle); a(v.value); }

struct DataChangeNotification {
    QList<MonitoredItemNotification> monitoredItems;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, DataChangeNotification &v) { a(v.monitoredItems); a(v.diagnosticInfos); }

struct PublishRequest {
    static constexpr uint32_t k_binary_id = 826;
    RequestHeader requestHeader;
    QList<SubscriptionAcknowledgement> subscriptionAcknowledgements;
};
template <typename A> void fields(A &a, PublishRequest &v) { a(v.requestHeader); a(v.subscriptionAcknowledgements); }

struct PublishResponse {
    static constexpr uint32_t k_binary_id = 829;
    ResponseHeader responseHeader;
    uint32_t subscriptionId = 0;
    QList<uint32_t> availableSequenceNumbers;
    bool moreNotifications = false;
    NotificationMessage notificationMessage;
    QList<StatusCode> results;
    QList<DiagnosticInfo> diagnosticInfos;
};
template <typename A> void fields(A &a, PublishResponse &v)
{
    a(v.responseHeader); a(v.subscriptionId); a(v.availableSequenceNumbers); a(v.moreNotifications);
    a(v.notificationMessage); a(v.results); a(v.diagnosticInfos);
}

struct RepublishRequest {
    static constexpr uint32_t k_binary_id = 832;
    RequestHeader requestHeader;
    uint32_t subscriptionId = 0;
    uint32_t retransmitSequenceNumber = 0;
};
template <typename A> void fields(A &a, RepublishRequest &v)
{
    a(v.requestHeader); a(v.subscriptionId); a(v.retransmitSequenceNumber);
}

// ---- Server status value
struct BuildInfo {
    QByteArray productUri;
    QByteArray manufacturerName;
    QByteArray productName;
    QByteArray softwareVersion;
    QByteArray buildNumber;
    int64_t buildDate = 0;
};
template <typename A> void fields(A &a, BuildInfo &v)
{
    a(v.productUri); a(v.manufacturerName); a(v.productName); a(v.softwareVersion); a(v.buildNumber);
    a(v.buildDate);
}

struct ServerStatusDataType {
    int64_t startTime = 0;
    int64_t currentTime = 0;
    int32_t state = 0;  // ServerState: 0 Running
    BuildInfo buildInfo;
    uint32_t secondsTillShutdown = 0;
    LocalizedText shutdownReason;
};
template <typename A> void fields(A &a, ServerStatusDataType &v)
{
    a(v.startTime); a(v.currentTime); a(v.state); a(v.buildInfo); a(v.secondsTillShutdown); a(v.shutdownReason);
}

// A service message body: the id of its binary encoding, then its fields.
template <typename T>
QByteArray encodeMessage(const T &message)
{
    Encoder e;
    e.nodeId(NodeId(0, T::k_binary_id));
    Writer{e}(message);
    return e.buffer;
}

// A structure wrapped for an ExtensionObject field.
template <typename T>
ExtensionObject wrapExtension(uint32_t binary_id, const T &value)
{
    return ExtensionObject{NodeId(0, binary_id), ExtensionObject::Binary, encodeFields(value)};
}

}  // namespace ua
