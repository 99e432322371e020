#pragma once

#include "protocol_data.h"

#include <QList>

// Whether ProtocolManager::ProtocolDataToJson would write equal entries for
// two protocols, decided without writing either: a large set is compared in a
// fraction of the time its conversion takes. Only the configuration an entry
// holds counts (no tag values, time stamps or connection states, and not the
// last connection error, which the entry carries as a setting), and settings
// compare as the JSON they become, so the whole number 4 held as an int and
// as a double is the same setting.
bool SameConfigurationEntry(const ProtocolData& a, const ProtocolData& b);

// The same for two sets, each in name order without a name twice (as staging
// and ProtocolManager::Snapshots give them): equal when ProtocolsToJson would
// write equal objects, but for the last connection errors.
bool SameConfigurationEntries(const QList<ProtocolData>& a, const QList<ProtocolData>& b);
