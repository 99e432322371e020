#include "opc_ua_server.h"

#include <QSet>
#include <QTimer>

#include <map>

#include "log_manager.h"
#include "opc_ua_node_id.h"
#include "opc_ua_server_settings.h"
#include "ua_server.h"

namespace {

const QString kObjectsFolderText = QStringLiteral("ns=0;i=85");
const QByteArray kLocale = QByteArrayLiteral("en-US");

}  // namespace

// What one tag's node hands to the server's callbacks: the node's value lives here, not in the tag.
struct TagNodeContext {
    OpcUaServer* driver = nullptr;
    QString tag;
    QString value;
};

struct OpcUaServerImpl {
    std::unique_ptr<ua::Server> server;
    bool running = false;
    quint16 namespaceIndex = 1;
    QString rootNodeId;
    QMap<QString, QString> nodeIds;
    std::map<QString, std::unique_ptr<TagNodeContext>> contexts;
    // Tags whose node the driver is writing right now: the write callback runs within that call and must
    // not hand the value back as if a client had written it.
    QSet<QString> suppressed;
    std::unique_ptr<QTimer> iterateTimer;
};

extern "C" const bool korvane_opcua_server_registered =
    ProtocolIf::RegisterDriver<OpcUaServer>(ProtocolType::OpcUaServer, QStringLiteral("OPC UA Server"));

namespace {

QString StatusCodeText(ua::StatusCode status)
{
    return QString::number(status);
}

void StopServer(OpcUaServerImpl* impl)
{
    if (!impl)
        return;
    if (impl->iterateTimer && impl->iterateTimer->isActive())
        impl->iterateTimer->stop();
    if (impl->server && impl->running)
        impl->server->shutdown();
    impl->running = false;
    // The server goes first, so no callback can reach a context released below.
    impl->server.reset();
    impl->suppressed.clear();
    impl->contexts.clear();
    impl->nodeIds.clear();
    impl->rootNodeId.clear();
    impl->namespaceIndex = 1;
}

// The text a client's written value stands for; the node itself is a String, other types are read as
// the nearest text.
QString WrittenText(const ua::Variant& value)
{
    if (value.isNull() || value.array || value.values.isEmpty())
        return QString();
    const QVariant& element = value.values.first();
    switch (value.type) {
    case ua::BuiltinType::String:
        return QString::fromUtf8(element.toByteArray());
    case ua::BuiltinType::Boolean:
        return element.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case ua::BuiltinType::SByte:
    case ua::BuiltinType::Int16:
    case ua::BuiltinType::Int32:
    case ua::BuiltinType::Int64:
        return QString::number(element.toLongLong());
    case ua::BuiltinType::Byte:
    case ua::BuiltinType::UInt16:
    case ua::BuiltinType::UInt32:
    case ua::BuiltinType::UInt64:
        return QString::number(element.toULongLong());
    case ua::BuiltinType::Float:
        return QString::number(static_cast<double>(element.toFloat()), 'g', 8);
    case ua::BuiltinType::Double:
        return QString::number(element.toDouble(), 'g', 17);
    case ua::BuiltinType::ByteString:
        return QString::fromLatin1(element.toByteArray().toBase64());
    default:
        return QString();
    }
}

ua::StatusCode ReadNodeValueCallback(void* context, ua::DataValue* out)
{
    const auto* node = static_cast<const TagNodeContext*>(context);
    if (!node || !out)
        return ua::Status::BadInternalError;
    out->value = ua::Variant::fromString(node->value);
    out->status = ua::Status::Good;
    return ua::Status::Good;
}

ua::StatusCode WriteNodeValueCallback(void* context, const ua::DataValue& value)
{
    auto* node = static_cast<TagNodeContext*>(context);
    if (!node || !value.value)
        return ua::Status::BadInvalidArgument;
    node->value = WrittenText(*value.value);
    node->driver->OnServerTagWritten(node->tag, node->value);
    return ua::Status::Good;
}

}  // namespace

OpcUaServer::OpcUaServer(const ProtocolData& data, QObject* parent)
    : ProtocolBase(data, parent), impl(std::make_unique<OpcUaServerImpl>())
{
    protocolData.type = ProtocolType::OpcUaServer;
    NormalizeData(protocolData);
    impl->iterateTimer = std::make_unique<QTimer>(this);
    connect(impl->iterateTimer.get(), &QTimer::timeout, this, &OpcUaServer::IterateServer);
}

void OpcUaServer::NormalizeData(ProtocolData& data)
{
    ProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/opc_ua.png");
    data.SetMissingCustomProtocolData(OpcUaServerSettings::Defaults());
}

OpcUaServer::~OpcUaServer()
{
    StopServer(impl.get());
    impl.reset();
}

void OpcUaServer::LogError(const QString& message, const QString& code, const QString& details) const
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, code, details);
}

void OpcUaServer::HandleConnectEvent()
{
    if (!InitiateServer()) {
        protocolData.connected = ProtocolStatus::Failed;
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
        return;
    }
    impl->iterateTimer->start(OpcUaServerSettings::Read(protocolData.customData).iterateIntervalMs);
    protocolData.SetConnected(true);
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
    CancelReconnectAttempts();
}

void OpcUaServer::HandleDisconnectEvent()
{
    StopServer(impl.get());
    protocolData.SetConnected(false);
    CheckIfDisconnectionWasFromUser();
}

bool OpcUaServer::InitiateServer()
{
    StopServer(impl.get());
    const OpcUaServerSettings::Settings settings = OpcUaServerSettings::Read(protocolData.customData);
    const QString applicationName = OpcUaServerSettings::ApplicationName(protocolData.name);

    // Security policy None and anonymous sessions only; the configuration's bounds on channels,
    // sessions, subscriptions and time-outs hold for every client.
    ua::ServerConfig config;
    config.host = settings.bindHost;
    config.port = settings.port;
    config.serverUrl = settings.serverUrl;
    config.applicationName = applicationName;
    impl->server = std::make_unique<ua::Server>(config);
    ua::Server& server = *impl->server;
    impl->namespaceIndex = server.addNamespace(settings.namespaceUri);

    impl->rootNodeId = QStringLiteral("ns=%1;s=Korvane/%2").arg(impl->namespaceIndex).arg(applicationName);
    ua::NodeId root;
    if (OpcUa::ParseTagNodeId(impl->rootNodeId, impl->namespaceIndex, &root)) {
        const ua::StatusCode status = server.addObjectNode(
            root, ua::NodeId(0, ua::Id::ObjectsFolder), ua::NodeId(0, ua::Id::Organizes),
            {impl->namespaceIndex, applicationName.toUtf8()}, {kLocale, applicationName.toUtf8()},
            ua::NodeId(0, ua::Id::BaseObjectType));
        if (ua::isBad(status)) {
            impl->rootNodeId = kObjectsFolderText;
            LogError(QStringLiteral("Failed to create OPC UA root object; falling back to Objects folder"),
                     StatusCodeText(status), ua::statusName(status));
        }
    } else {
        impl->rootNodeId = kObjectsFolderText;
    }

    SyncTagNodes();

    const ua::StatusCode status = server.startup();
    if (ua::isBad(status)) {
        LogError(QStringLiteral("Failed to start open62541 server"), StatusCodeText(status), ua::statusName(status));
        StopServer(impl.get());
        return false;
    }
    impl->running = true;
    return true;
}

void OpcUaServer::SyncTagNodes()
{
    if (!impl->server)
        return;
    ua::Server& server = *impl->server;
    const quint16 ns = impl->namespaceIndex;

    const QStringList known = impl->nodeIds.keys();
    for (const QString& tag : known) {
        if (protocolData.tags.contains(tag))
            continue;
        const QString nodeText = impl->nodeIds.value(tag);
        ua::NodeId id;
        if (!OpcUa::ParseTagNodeId(nodeText, ns, &id)) {
            LogError(QStringLiteral("Failed to parse OPC UA node id while removing tag"), QString(),
                     QStringLiteral("tag=%1 node=%2").arg(tag, nodeText));
            continue;
        }
        const ua::StatusCode deleted = server.deleteNode(id, true);
        if (ua::isBad(deleted)) {
            LogError(QStringLiteral("Failed to delete OPC UA node for removed tag"), StatusCodeText(deleted),
                     QStringLiteral("tag=%1 status=%2").arg(tag, ua::statusName(deleted)));
            const ua::StatusCode detached = server.setNodeContext(id, nullptr);
            if (ua::isBad(detached)) {
                LogError(QStringLiteral("Failed to detach OPC UA node context after delete failure"),
                         StatusCodeText(detached), QStringLiteral("tag=%1 status=%2").arg(tag, ua::statusName(detached)));
                continue;
            }
        }
        impl->contexts.erase(tag);
        impl->nodeIds.remove(tag);
        impl->suppressed.remove(tag);
    }

    ua::NodeId root;
    const bool underRoot = impl->rootNodeId != kObjectsFolderText && OpcUa::ParseTagNodeId(impl->rootNodeId, ns, &root);
    const ua::NodeId parent = underRoot ? root : ua::NodeId(0, ua::Id::ObjectsFolder);
    const ua::NodeId reference(0, underRoot ? ua::Id::HasComponent : ua::Id::Organizes);
    const ua::DataSource source{ReadNodeValueCallback, WriteNodeValueCallback};

    for (const ProtocolTag& tag : std::as_const(protocolData.tags)) {
        if (impl->nodeIds.contains(tag.name)) {
            if (const auto context = impl->contexts.find(tag.name); context != impl->contexts.end())
                context->second->value = tag.value;
            continue;
        }
        QString nodeText = tag.customData.value(QStringLiteral("Variable")).toString().trimmed();
        if (nodeText.isEmpty())
            nodeText = QStringLiteral("ns=%1;s=%2").arg(ns).arg(tag.name);
        ua::NodeId id;
        if (!OpcUa::ParseTagNodeId(nodeText, ns, &id)) {
            LogError(QStringLiteral("Failed to parse OPC UA node id"), QString(),
                     QStringLiteral("tag=%1 node=%2").arg(tag.name, nodeText));
            continue;
        }
        auto context = std::make_unique<TagNodeContext>(TagNodeContext{this, tag.name, tag.value});
        ua::VariableAttributes attributes;
        attributes.displayName = {kLocale, tag.name.toUtf8()};
        attributes.dataType = ua::NodeId(0, ua::Id::String);
        attributes.valueRank = -1;
        attributes.accessLevel = ua::k_access_current_read | ua::k_access_current_write;
        const ua::StatusCode status = server.addDataSourceVariableNode(
            id, parent, reference, {ns, tag.name.toUtf8()}, ua::NodeId(0, ua::Id::BaseDataVariableType), attributes,
            source, context.get());
        if (ua::isBad(status)) {
            LogError(QStringLiteral("Failed to add OPC UA variable node for tag"), StatusCodeText(status),
                     QStringLiteral("tag=%1 status=%2").arg(tag.name, ua::statusName(status)));
            continue;
        }
        impl->nodeIds.insert(tag.name, nodeText);
        impl->contexts[tag.name] = std::move(context);
    }
}

void OpcUaServer::IterateServer()
{
    if (protocolData.IsConnected() && impl->server && impl->running)
        impl->server->iterate();
}

void OpcUaServer::OnServerTagWritten(const QString& tag, const QString& value)
{
    if (!protocolData.IsConnected() || impl->suppressed.contains(tag))
        return;
    const auto it = protocolData.tags.find(tag);
    if (it == protocolData.tags.end())
        return;
    ReceivedData(value, *it);
}

void OpcUaServer::WriteToTag(QString tag, QString value)
{
    if (!impl->server || !protocolData.IsConnected() || !protocolData.tags.contains(tag))
        return;
    if (!impl->nodeIds.contains(tag)) {
        SyncTagNodes();
        if (!impl->nodeIds.contains(tag)) {
            LogError(QStringLiteral("Write failed: OPC UA server node was not created"), QString(),
                     QStringLiteral("tag=%1").arg(tag));
            return;
        }
    }
    if (const auto context = impl->contexts.find(tag); context != impl->contexts.end())
        context->second->value = value;
    const QString nodeText = impl->nodeIds.value(tag);
    ua::NodeId id;
    if (!OpcUa::ParseTagNodeId(nodeText, impl->namespaceIndex, &id)) {
        LogError(QStringLiteral("Write failed: invalid OPC UA node id"), QString(),
                 QStringLiteral("tag=%1 node=%2").arg(tag, nodeText));
        return;
    }
    impl->suppressed.insert(tag);
    const ua::StatusCode status = impl->server->writeValue(id, ua::Variant::fromString(value));
    impl->suppressed.remove(tag);
    if (ua::isBad(status))
        LogError(QStringLiteral("Write failed: open62541 writeValue returned an error"), StatusCodeText(status),
                 ua::statusName(status));
}
