#pragma once

#include "protocol_data.h"

#include <QList>
#include <QStringList>

// What replacing a live protocol set by a staged one changes, protocol by
// protocol: a protocol whose entry would read the same is left running.
struct ConfigurationChange {
    // Staged protocols that are new or differ from the live one of their name.
    QList<ProtocolData> created;
    // Live protocols that are gone from the staged set or differ from it.
    QStringList removed;

    bool IsEmpty() const { return created.isEmpty() && removed.isEmpty(); }
};

// Each set without a name twice, as staging and ProtocolManager::Snapshots
// give them.
ConfigurationChange CompareConfigurations(const QList<ProtocolData>& staged, const QList<ProtocolData>& live);
