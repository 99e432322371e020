#include "ua_client_node.h"

#include "ua_client.h"
#include "ua_value_conversion.h"

namespace ua {

namespace {

// The DataType attribute as the built-in type's name when it is one.
QVariant dataTypeName(const Variant &value)
{
    if (value.type != BuiltinType::NodeId || value.array)
        return toQVariant(value);
    const NodeId id = value.values.value(0).value<NodeId>();
    if (id.ns == 0 && id.kind == NodeId::Numeric && id.numeric >= 1 && id.numeric <= k_last_builtin_type)
        return builtinTypeName(static_cast<int>(id.numeric));
    return id.toString();
}

}  // namespace

ClientNode::ClientNode(Client *client, const NodeId &id) : m_client(client), m_id(id) {}

ClientNode::~ClientNode()
{
    if (m_client)
        m_client->unmonitor(this);
}

bool ClientNode::readAttributes(const QList<AttributeId> &attributes)
{
    if (!m_client || attributes.isEmpty())
        return false;
    ReadRequest request;
    request.timestampsToReturn = TimestampsBoth;
    for (AttributeId attribute : attributes)
        request.nodesToRead.append({m_id, static_cast<uint32_t>(attribute), {}, {}});
    QPointer<ClientNode> self(this);
    m_client->call<ReadRequest, ReadResponse>(
        request, [self, attributes](StatusCode status, const ReadResponse &response) {
            if (!self)
                return;
            for (qsizetype i = 0; i < attributes.size(); ++i) {
                const uint32_t attribute = static_cast<uint32_t>(attributes[i]);
                const DataValue value = i < response.results.size() ? response.results[i] : DataValue{};
                const StatusCode item_status = isBad(status) ? status
                                               : i < response.results.size() ? value.status.value_or(Status::Good)
                                                                             : Status::BadUnexpectedError;
                self->m_errors[attribute] = item_status;
                if (isBad(item_status) || !value.value) {
                    self->m_values.remove(attribute);
                    continue;
                }
                self->m_values[attribute] = attributes[i] == AttributeId::DataType ? dataTypeName(*value.value)
                                                                                   : toQVariant(*value.value);
            }
            emit self->attributeRead(attributes);
        });
    return true;
}

bool ClientNode::writeValueAttribute(const QVariant &value, BuiltinType type)
{
    const std::optional<Variant> converted = fromQVariant(value, type);
    if (!m_client || !converted)
        return false;
    WriteRequest request;
    WriteValue write;
    write.nodeId = m_id;
    write.value.value = *converted;
    request.nodesToWrite = {write};
    QPointer<ClientNode> self(this);
    m_client->call<WriteRequest, WriteResponse>(
        request, [self, value](StatusCode status, const WriteResponse &response) {
            if (!self)
                return;
            if (!isBad(status))
                status = response.results.isEmpty() ? Status::BadUnexpectedError : response.results[0];
            if (!isBad(status))
                self->m_values[static_cast<uint32_t>(AttributeId::Value)] = value;
            emit self->attributeWritten(AttributeId::Value, status);
        });
    return true;
}

bool ClientNode::enableMonitoring(AttributeId attribute, double publishing_interval_ms)
{
    if (!m_client)
        return false;
    m_client->monitor(this, static_cast<uint32_t>(attribute), publishing_interval_ms);
    return true;
}

void ClientNode::disableMonitoring()
{
    if (m_client)
        m_client->unmonitor(this);
}

void ClientNode::deliverUpdate(uint32_t attribute, const DataValue &value)
{
    const QVariant converted = value.value ? toQVariant(*value.value) : QVariant();
    m_values[attribute] = converted;
    m_errors[attribute] = value.status.value_or(Status::Good);
    emit attributeUpdated(static_cast<AttributeId>(attribute), converted);
}

void ClientNode::deliverMonitoringStatus(uint32_t attribute, StatusCode status)
{
    emit enableMonitoringFinished(static_cast<AttributeId>(attribute), status);
}

}  // namespace ua
