#pragma once

#include "ua_types.h"

#include <QString>

namespace OpcUa {

// The node id a tag's Variable setting names on the OPC UA server: the
// standard notation, then lenient forms with blanks and any letter case, and
// finally any other text as a string id in default_namespace. False for an
// empty text and for a numeric id beyond 32 bits.
bool ParseTagNodeId(const QString& text, quint16 default_namespace, ua::NodeId* id);

}  // namespace OpcUa
