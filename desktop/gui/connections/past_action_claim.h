#pragma once

#include "protocol_data.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

// What a status line that tells of a past action ("Deleted connection
// "Spare".", "Removed tag "flow".", "Added mapping.") claims about the
// protocols, so that the line goes once another client made it untrue. A
// claim names a connection, optionally one of its tags, and optionally a
// mapping from that tag ("toConnection", "toTag"); "present" says whether
// the action left that thing there (an added mapping) or gone (a deleted
// connection, a removed tag or direction).
namespace PastActionClaim {

bool StillTrue(const QVariantMap& claim, const QMap<QString, ProtocolData>& protocols);

}  // namespace PastActionClaim
