// The nodes a server serves, their references and attribute access.
#pragma once

#include <QHash>
#include <functional>

#include "ua_services.h"

namespace ua {

// A variable whose value lives outside the address space: read and write run on the thread that drives
// the server, with the node's context.
struct DataSource {
    std::function<StatusCode(void *context, DataValue *out)> read;
    std::function<StatusCode(void *context, const DataValue &value)> write;
};

struct Reference {
    NodeId type;
    NodeId target;
    bool forward = true;
    bool operator==(const Reference &o) const = default;
};

struct Node {
    NodeId id;
    NodeClass nodeClass = NodeClass::Object;
    QualifiedName browseName;
    LocalizedText displayName;
    LocalizedText description;
    // Variables
    Variant value;
    NodeId dataType = NodeId(0, Id::BaseDataType);
    int32_t valueRank = -1;
    uint8_t accessLevel = k_access_current_read;
    double minimumSamplingInterval = 0;
    DataSource dataSource;
    // Objects and views
    uint8_t eventNotifier = 0;
    // Types
    bool isAbstract = false;
    bool symmetric = false;
    LocalizedText inverseName;

    void *context = nullptr;
    QList<Reference> references;
};

class AddressSpace {
public:
    // Adds the node below parent with a reference of ref_type, and its type definition reference when
    // type_definition is not null. Fails for an existing id or an unknown parent.
    StatusCode addNode(Node node, const NodeId &parent, const NodeId &ref_type, const NodeId &type_definition);
    // Removes the node and, when asked, every reference other nodes hold to it.
    StatusCode deleteNode(const NodeId &id, bool delete_references);
    void addReference(const NodeId &source, const NodeId &type, const NodeId &target);

    const Node *find(const NodeId &id) const;
    Node *find(const NodeId &id);
    int size() const { return static_cast<int>(m_nodes.size()); }

    // Whether type is base or one of its subtypes (by HasSubtype references).
    bool isSubtypeOf(const NodeId &type, const NodeId &base) const;

    DataValue read(const NodeId &id, uint32_t attribute, int32_t timestamps) const;
    // A write from outside checks the access level and the data type; a local write does not.
    StatusCode writeValue(const NodeId &id, const DataValue &value, bool from_client);
    // The target's type definition, null when it has none.
    NodeId typeDefinition(const Node &node) const;

private:
    QHash<NodeId, Node> m_nodes;
};

// Whether a value of the given built-in type may be written to a variable of this data type.
bool valueMatchesDataType(const AddressSpace &space, const Variant &value, const NodeId &data_type);

}  // namespace ua
