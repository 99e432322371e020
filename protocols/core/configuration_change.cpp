#include "configuration_change.h"

#include "protocol_entry_comparison.h"

#include <QHash>

ConfigurationChange CompareConfigurations(const QList<ProtocolData>& staged, const QList<ProtocolData>& live)
{
    QHash<QString, const ProtocolData*> running;
    running.reserve(live.size());
    for (const ProtocolData& data : live)
        running.insert(data.name, &data);
    ConfigurationChange change;
    for (const ProtocolData& data : staged) {
        const ProtocolData* current = running.take(data.name);
        if (current && SameConfigurationEntry(data, *current))
            continue;
        change.created.append(data);
        if (current)
            change.removed.append(data.name);
    }
    for (const ProtocolData& data : live) {
        if (running.contains(data.name))
            change.removed.append(data.name);
    }
    return change;
}
