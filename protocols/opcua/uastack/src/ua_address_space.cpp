#include "ua_address_space.h"

namespace ua {

namespace {

DataValue statusOnly(StatusCode code)
{
    DataValue v;
    v.status = code;
    return v;
}

Variant scalar(BuiltinType type, const QVariant &value)
{
    return Variant::scalar(type, value);
}

}  // namespace

StatusCode AddressSpace::addNode(Node node, const NodeId &parent, const NodeId &ref_type,
                                 const NodeId &type_definition)
{
    if (node.id.isNull() || m_nodes.contains(node.id))
        return Status::BadNodeIdExists;
    if (!parent.isNull() && !m_nodes.contains(parent))
        return Status::BadParentNodeIdInvalid;
    const NodeId id = node.id;
    m_nodes.insert(id, std::move(node));
    if (!parent.isNull())
        addReference(parent, ref_type, id);
    if (!type_definition.isNull())
        addReference(id, NodeId(0, Id::HasTypeDefinition), type_definition);
    return Status::Good;
}

void AddressSpace::addReference(const NodeId &source, const NodeId &type, const NodeId &target)
{
    if (Node *s = find(source))
        s->references.append({type, target, true});
    if (Node *t = find(target))
        t->references.append({type, source, false});
}

StatusCode AddressSpace::deleteNode(const NodeId &id, bool delete_references)
{
    const auto it = m_nodes.constFind(id);
    if (it == m_nodes.constEnd())
        return Status::BadNodeIdUnknown;
    const QList<Reference> references = it->references;
    m_nodes.erase(it);
    if (delete_references) {
        for (const Reference &r : references)
            if (Node *other = find(r.target))
                other->references.removeIf([&](const Reference &back) { return back.target == id; });
    }
    return Status::Good;
}

const Node *AddressSpace::find(const NodeId &id) const
{
    const auto it = m_nodes.constFind(id);
    return it == m_nodes.constEnd() ? nullptr : &*it;
}

Node *AddressSpace::find(const NodeId &id)
{
    const auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : &*it;
}

bool AddressSpace::isSubtypeOf(const NodeId &type, const NodeId &base) const
{
    NodeId current = type;
    for (int depth = 0; depth < 32; ++depth) {  // the type tree is shallow; the bound guards a cycle
        if (current == base)
            return true;
        const Node *node = find(current);
        if (!node)
            return false;
        const auto parent = std::find_if(node->references.cbegin(), node->references.cend(), [](const Reference &r) {
            return !r.forward && r.type == NodeId(0, Id::HasSubtype);
        });
        if (parent == node->references.cend())
            return false;
        current = parent->target;
    }
    return false;
}

NodeId AddressSpace::typeDefinition(const Node &node) const
{
    for (const Reference &r : node.references)
        if (r.forward && r.type == NodeId(0, Id::HasTypeDefinition))
            return r.target;
    return NodeId();
}

DataValue AddressSpace::read(const NodeId &id, uint32_t attribute, int32_t timestamps) const
{
    const Node *node = find(id);
    if (!node)
        return statusOnly(Status::BadNodeIdUnknown);
    const bool variable = node->nodeClass == NodeClass::Variable || node->nodeClass == NodeClass::VariableType;
    const bool type = node->nodeClass == NodeClass::ObjectType || node->nodeClass == NodeClass::VariableType ||
                      node->nodeClass == NodeClass::ReferenceType || node->nodeClass == NodeClass::DataType;
    DataValue out;
    switch (static_cast<AttributeId>(attribute)) {
    case AttributeId::NodeId: out.value = scalar(BuiltinType::NodeId, QVariant::fromValue(node->id)); break;
    case AttributeId::NodeClass:
        out.value = scalar(BuiltinType::Int32, static_cast<int32_t>(node->nodeClass));
        break;
    case AttributeId::BrowseName:
        out.value = scalar(BuiltinType::QualifiedName, QVariant::fromValue(node->browseName));
        break;
    case AttributeId::DisplayName:
        out.value = scalar(BuiltinType::LocalizedText, QVariant::fromValue(node->displayName));
        break;
    case AttributeId::Description:
        out.value = scalar(BuiltinType::LocalizedText, QVariant::fromValue(node->description));
        break;
    case AttributeId::WriteMask:
    case AttributeId::UserWriteMask: out.value = scalar(BuiltinType::UInt32, 0u); break;
    case AttributeId::IsAbstract:
        if (!type)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Boolean, node->isAbstract);
        break;
    case AttributeId::Symmetric:
    case AttributeId::InverseName:
        if (node->nodeClass != NodeClass::ReferenceType)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = attribute == static_cast<uint32_t>(AttributeId::Symmetric)
                        ? scalar(BuiltinType::Boolean, node->symmetric)
                        : scalar(BuiltinType::LocalizedText, QVariant::fromValue(node->inverseName));
        break;
    case AttributeId::EventNotifier:
        if (node->nodeClass != NodeClass::Object && node->nodeClass != NodeClass::View)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Byte, QVariant::fromValue<quint8>(node->eventNotifier));
        break;
    case AttributeId::Value: {
        if (!variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        if (!(node->accessLevel & k_access_current_read) && node->nodeClass == NodeClass::Variable)
            return statusOnly(Status::BadNotReadable);
        if (node->dataSource.read) {
            const StatusCode code = node->dataSource.read(node->context, &out);
            if (isBad(code))
                return statusOnly(code);
        } else {
            out.value = node->value;
        }
        const int64_t now = nowTicks();
        if (timestamps == TimestampsSource || timestamps == TimestampsBoth) {
            if (!out.sourceTimestamp)
                out.sourceTimestamp = now;
        } else {
            out.sourceTimestamp.reset();
        }
        if (timestamps == TimestampsServer || timestamps == TimestampsBoth)
            out.serverTimestamp = now;
        else
            out.serverTimestamp.reset();
        return out;
    }
    case AttributeId::DataType:
        if (!variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::NodeId, QVariant::fromValue(node->dataType));
        break;
    case AttributeId::ValueRank:
        if (!variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Int32, node->valueRank);
        break;
    case AttributeId::ArrayDimensions:
        if (!variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = Variant{BuiltinType::UInt32, true, {}, {}};
        break;
    case AttributeId::AccessLevel:
    case AttributeId::UserAccessLevel:
        if (node->nodeClass != NodeClass::Variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Byte, QVariant::fromValue<quint8>(node->accessLevel));
        break;
    case AttributeId::MinimumSamplingInterval:
        if (node->nodeClass != NodeClass::Variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Double, node->minimumSamplingInterval);
        break;
    case AttributeId::Historizing:
        if (node->nodeClass != NodeClass::Variable)
            return statusOnly(Status::BadAttributeIdInvalid);
        out.value = scalar(BuiltinType::Boolean, false);
        break;
    default:
        return statusOnly(Status::BadAttributeIdInvalid);
    }
    return out;
}

bool valueMatchesDataType(const AddressSpace &space, const Variant &value, const NodeId &data_type)
{
    if (data_type == NodeId(0, Id::BaseDataType))
        return true;
    if (value.isNull())
        return false;
    const NodeId value_type(0, static_cast<uint32_t>(value.type));
    return space.isSubtypeOf(value_type, data_type) || value_type == data_type;
}

StatusCode AddressSpace::writeValue(const NodeId &id, const DataValue &value, bool from_client)
{
    Node *node = find(id);
    if (!node)
        return Status::BadNodeIdUnknown;
    if (node->nodeClass != NodeClass::Variable)
        return Status::BadAttributeIdInvalid;
    if (from_client) {
        if (!(node->accessLevel & k_access_current_write))
            return Status::BadNotWritable;
        if (!value.value || !valueMatchesDataType(*this, *value.value, node->dataType) ||
            (node->valueRank == -1 && value.value->array))
            return Status::BadTypeMismatch;
    }
    if (node->dataSource.write)
        return node->dataSource.write(node->context, value);
    if (node->dataSource.read)
        return Status::BadNotWritable;
    node->value = value.value.value_or(Variant());
    return Status::Good;
}

}  // namespace ua
