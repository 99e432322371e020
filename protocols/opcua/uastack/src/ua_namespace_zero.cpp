#include "ua_namespace_zero.h"

namespace ua {

namespace {

constexpr const char *k_product_uri = "urn:korvane:uastack";
constexpr const char *k_manufacturer = "Korvane";
constexpr const char *k_software_version = "1.0";

struct Builder {
    AddressSpace &space;

    Node base(uint32_t id, NodeClass node_class, const char *name)
    {
        Node n;
        n.id = NodeId(0, id);
        n.nodeClass = node_class;
        n.browseName = {0, QByteArray(name)};
        n.displayName = {QByteArray("en-US"), QByteArray(name)};
        return n;
    }
    void object(uint32_t id, const char *name, uint32_t parent, uint32_t ref, uint32_t type)
    {
        space.addNode(base(id, NodeClass::Object, name), parent ? NodeId(0, parent) : NodeId(), NodeId(0, ref),
                      NodeId(0, type));
    }
    void type(uint32_t id, NodeClass node_class, const char *name, uint32_t parent, bool abstract = false)
    {
        Node n = base(id, node_class, name);
        n.isAbstract = abstract;
        space.addNode(std::move(n), parent ? NodeId(0, parent) : NodeId(),
                      NodeId(0, parent ? Id::HasSubtype : Id::Organizes), NodeId());
    }
    void referenceType(uint32_t id, const char *name, uint32_t parent, const char *inverse, bool abstract = false)
    {
        Node n = base(id, NodeClass::ReferenceType, name);
        n.isAbstract = abstract;
        if (inverse)
            n.inverseName = {QByteArray("en-US"), QByteArray(inverse)};
        space.addNode(std::move(n), parent ? NodeId(0, parent) : NodeId(), NodeId(0, Id::HasSubtype), NodeId());
    }
    void variable(uint32_t id, const char *name, uint32_t parent, uint32_t ref, uint32_t data_type, int32_t rank,
                  DataSource source)
    {
        Node n = base(id, NodeClass::Variable, name);
        n.dataType = NodeId(0, data_type);
        n.valueRank = rank;
        n.dataSource = std::move(source);
        space.addNode(std::move(n), NodeId(0, parent), NodeId(0, ref),
                      NodeId(0, ref == Id::HasProperty ? Id::PropertyType : Id::BaseDataVariableType));
    }
};

DataSource constant(const Variant &value)
{
    return {[value](void *, DataValue *out) {
                out->value = value;
                return Status::Good;
            },
            {}};
}

ServerStatusDataType status(const ServerIdentity *identity)
{
    ServerStatusDataType s;
    s.startTime = identity->startTime;
    s.currentTime = nowTicks();
    s.buildInfo.productUri = k_product_uri;
    s.buildInfo.manufacturerName = k_manufacturer;
    s.buildInfo.productName = identity->applicationName;
    s.buildInfo.softwareVersion = k_software_version;
    s.buildInfo.buildNumber = k_software_version;
    s.buildInfo.buildDate = identity->startTime;
    return s;
}

Variant text(const char *value)
{
    return Variant::scalar(BuiltinType::String, QByteArray(value));
}

}  // namespace

void addNamespaceZero(AddressSpace &space, const ServerIdentity *identity)
{
    Builder b{space};
    // Reference types first: every later reference names one of them.
    b.type(Id::ReferenceTypesFolder, NodeClass::Object, "ReferenceTypes", 0);
    b.referenceType(Id::References, "References", 0, nullptr, true);
    b.referenceType(Id::HierarchicalReferences, "HierarchicalReferences", Id::References, nullptr, true);
    b.referenceType(Id::NonHierarchicalReferences, "NonHierarchicalReferences", Id::References, nullptr, true);
    b.referenceType(Id::HasChild, "HasChild", Id::HierarchicalReferences, nullptr, true);
    b.referenceType(Id::Organizes, "Organizes", Id::HierarchicalReferences, "OrganizedBy");
    b.referenceType(Id::Aggregates, "Aggregates", Id::HasChild, nullptr, true);
    b.referenceType(Id::HasSubtype, "HasSubtype", Id::HasChild, "SubtypeOf");
    b.referenceType(Id::HasComponent, "HasComponent", Id::Aggregates, "ComponentOf");
    b.referenceType(Id::HasProperty, "HasProperty", Id::Aggregates, "PropertyOf");
    b.referenceType(Id::HasTypeDefinition, "HasTypeDefinition", Id::NonHierarchicalReferences, "TypeDefinitionOf");

    // The folder tree.
    b.object(Id::RootFolder, "Root", 0, 0, Id::FolderType);
    b.object(Id::ObjectsFolder, "Objects", Id::RootFolder, Id::Organizes, Id::FolderType);
    b.object(Id::TypesFolder, "Types", Id::RootFolder, Id::Organizes, Id::FolderType);
    b.object(Id::ViewsFolder, "Views", Id::RootFolder, Id::Organizes, Id::FolderType);
    b.object(Id::ObjectTypesFolder, "ObjectTypes", Id::TypesFolder, Id::Organizes, Id::FolderType);
    b.object(Id::VariableTypesFolder, "VariableTypes", Id::TypesFolder, Id::Organizes, Id::FolderType);
    b.object(Id::DataTypesFolder, "DataTypes", Id::TypesFolder, Id::Organizes, Id::FolderType);
    space.addReference(NodeId(0, Id::TypesFolder), NodeId(0, Id::Organizes), NodeId(0, Id::ReferenceTypesFolder));
    space.addReference(NodeId(0, Id::ReferenceTypesFolder), NodeId(0, Id::Organizes), NodeId(0, Id::References));
    space.addReference(NodeId(0, Id::ReferenceTypesFolder), NodeId(0, Id::HasTypeDefinition),
                       NodeId(0, Id::FolderType));

    // Object and variable types.
    b.type(Id::BaseObjectType, NodeClass::ObjectType, "BaseObjectType", 0);
    space.addReference(NodeId(0, Id::ObjectTypesFolder), NodeId(0, Id::Organizes), NodeId(0, Id::BaseObjectType));
    b.type(Id::FolderType, NodeClass::ObjectType, "FolderType", Id::BaseObjectType);
    b.type(Id::ServerType, NodeClass::ObjectType, "ServerType", Id::BaseObjectType);
    b.type(Id::BaseVariableType, NodeClass::VariableType, "BaseVariableType", 0, true);
    space.addReference(NodeId(0, Id::VariableTypesFolder), NodeId(0, Id::Organizes), NodeId(0, Id::BaseVariableType));
    b.type(Id::BaseDataVariableType, NodeClass::VariableType, "BaseDataVariableType", Id::BaseVariableType);
    b.type(Id::PropertyType, NodeClass::VariableType, "PropertyType", Id::BaseVariableType);
    b.type(Id::ServerStatusType, NodeClass::VariableType, "ServerStatusType", Id::BaseDataVariableType);
    b.type(Id::BuildInfoType, NodeClass::VariableType, "BuildInfoType", Id::BaseDataVariableType);

    // Data types: the built-in ones under their abstract parents.
    b.type(Id::BaseDataType, NodeClass::DataType, "BaseDataType", 0, true);
    space.addReference(NodeId(0, Id::DataTypesFolder), NodeId(0, Id::Organizes), NodeId(0, Id::BaseDataType));
    b.type(Id::Number, NodeClass::DataType, "Number", Id::BaseDataType, true);
    b.type(Id::Integer, NodeClass::DataType, "Integer", Id::Number, true);
    b.type(Id::UInteger, NodeClass::DataType, "UInteger", Id::Number, true);
    b.type(Id::Structure, NodeClass::DataType, "Structure", Id::BaseDataType, true);
    b.type(Id::Enumeration, NodeClass::DataType, "Enumeration", Id::BaseDataType, true);
    for (int id = 1; id <= k_last_builtin_type; ++id) {
        if (id == Id::Structure || id == Id::BaseDataType || id == 25)
            continue;
        const BuiltinType t = static_cast<BuiltinType>(id);
        uint32_t parent = Id::BaseDataType;
        if (t == BuiltinType::SByte || t == BuiltinType::Int16 || t == BuiltinType::Int32 || t == BuiltinType::Int64)
            parent = Id::Integer;
        else if (t == BuiltinType::Byte || t == BuiltinType::UInt16 || t == BuiltinType::UInt32 ||
                 t == BuiltinType::UInt64)
            parent = Id::UInteger;
        else if (t == BuiltinType::Float || t == BuiltinType::Double)
            parent = Id::Number;
        b.type(id, NodeClass::DataType, builtinTypeName(id).toLatin1().constData(), parent);
    }
    b.type(Id::UtcTime, NodeClass::DataType, "UtcTime", Id::DateTime);
    b.type(Id::ServerState, NodeClass::DataType, "ServerState", Id::Enumeration);
    b.type(Id::ServerStatusDataType, NodeClass::DataType, "ServerStatusDataType", Id::Structure);
    b.type(Id::BuildInfo, NodeClass::DataType, "BuildInfo", Id::Structure);

    // The Server object.
    b.object(Id::Server, "Server", Id::ObjectsFolder, Id::Organizes, Id::ServerType);
    b.variable(Id::Server_NamespaceArray, "NamespaceArray", Id::Server, Id::HasProperty, Id::String, 1,
               {[identity](void *, DataValue *out) {
                    Variant v{BuiltinType::String, true, {}, {}};
                    for (const QString &uri : identity->namespaces)
                        v.values.append(uri.toUtf8());
                    out->value = v;
                    return Status::Good;
                },
                {}});
    b.variable(Id::Server_ServerArray, "ServerArray", Id::Server, Id::HasProperty, Id::String, 1,
               {[identity](void *, DataValue *out) {
                    out->value = Variant{BuiltinType::String, true, {identity->applicationUri}, {}};
                    return Status::Good;
                },
                {}});
    b.variable(Id::Server_ServerStatus, "ServerStatus", Id::Server, Id::HasComponent, Id::ServerStatusDataType, -1,
               {[identity](void *, DataValue *out) {
                    out->value = Variant::scalar(BuiltinType::ExtensionObject,
                                                 QVariant::fromValue(wrapExtension(Id::ServerStatusDataType_Binary,
                                                                                   status(identity))));
                    return Status::Good;
                },
                {}});
    const uint32_t status_node = Id::Server_ServerStatus;
    b.variable(Id::ServerStatus_StartTime, "StartTime", status_node, Id::HasComponent, Id::UtcTime, -1,
               constant(Variant::scalar(BuiltinType::DateTime, QVariant::fromValue<qint64>(identity->startTime))));
    b.variable(Id::ServerStatus_CurrentTime, "CurrentTime", status_node, Id::HasComponent, Id::UtcTime, -1,
               {[](void *, DataValue *out) {
                    out->value = Variant::scalar(BuiltinType::DateTime, QVariant::fromValue<qint64>(nowTicks()));
                    return Status::Good;
                },
                {}});
    b.variable(Id::ServerStatus_State, "State", status_node, Id::HasComponent, Id::ServerState, -1,
               constant(Variant::scalar(BuiltinType::Int32, 0)));
    b.variable(Id::ServerStatus_BuildInfo, "BuildInfo", status_node, Id::HasComponent, Id::BuildInfo, -1,
               {[identity](void *, DataValue *out) {
                    out->value = Variant::scalar(BuiltinType::ExtensionObject,
                                                 QVariant::fromValue(wrapExtension(Id::BuildInfo_Binary,
                                                                                   status(identity).buildInfo)));
                    return Status::Good;
                },
                {}});
    const uint32_t build = Id::ServerStatus_BuildInfo;
    b.variable(Id::BuildInfo_ProductUri, "ProductUri", build, Id::HasComponent, Id::String, -1,
               constant(text(k_product_uri)));
    b.variable(Id::BuildInfo_ManufacturerName, "ManufacturerName", build, Id::HasComponent, Id::String, -1,
               constant(text(k_manufacturer)));
    b.variable(Id::BuildInfo_ProductName, "ProductName", build, Id::HasComponent, Id::String, -1,
               {[identity](void *, DataValue *out) {
                    out->value = Variant::scalar(BuiltinType::String, identity->applicationName);
                    return Status::Good;
                },
                {}});
    b.variable(Id::BuildInfo_SoftwareVersion, "SoftwareVersion", build, Id::HasComponent, Id::String, -1,
               constant(text(k_software_version)));
    b.variable(Id::BuildInfo_BuildNumber, "BuildNumber", build, Id::HasComponent, Id::String, -1,
               constant(text(k_software_version)));
    b.variable(Id::BuildInfo_BuildDate, "BuildDate", build, Id::HasComponent, Id::UtcTime, -1,
               constant(Variant::scalar(BuiltinType::DateTime, QVariant::fromValue<qint64>(identity->startTime))));
}

}  // namespace ua
