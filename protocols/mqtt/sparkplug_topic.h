#pragma once

#include <QString>

// Sparkplug B topic names and the identifiers that appear in them.
namespace SparkplugTopic {

inline constexpr char kNamespace[] = "spBv1.0";
inline constexpr char kNodeBirth[] = "NBIRTH";
inline constexpr char kNodeDeath[] = "NDEATH";
inline constexpr char kNodeData[] = "NDATA";
inline constexpr char kNodeCommand[] = "NCMD";
inline constexpr char kDeviceBirth[] = "DBIRTH";
inline constexpr char kDeviceData[] = "DDATA";

// False for an empty identifier or one holding '/', '+' or '#' (a topic
// level separator or wildcard); nothing else is checked.
bool IsValidId(const QString& id);

// "spBv1.0/<group>/<type>/<node>" plus "/<device>" when device is not empty.
// The parts are neither checked nor escaped.
QString Build(const QString& group, const QString& messageType, const QString& edgeNode, const QString& device);

}  // namespace SparkplugTopic
