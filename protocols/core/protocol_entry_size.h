#pragma once

#include "protocol_data.h"

#include <QList>

// The length of the compact JSON text (QJsonDocument::Compact) of
// ProtocolManager::ProtocolsToJson(protocols), counted without writing it, so
// that checking the size of a large set costs a walk over it. protocols hold
// no name twice, as staging and ProtocolManager::Snapshots give them.
qint64 CompactEntriesBytes(const QList<ProtocolData>& protocols);
// The part of that text that one protocol takes: "name":entry.
qint64 CompactMemberBytes(const ProtocolData& data);
