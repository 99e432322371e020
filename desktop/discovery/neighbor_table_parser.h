#pragma once

#include "discovery_types.h"

#include <QList>
#include <QString>

// Reads the text that `arp -an` prints: one device per line that names an
// IPv4 address and a resolved hardware address, a later line for the same
// address replacing an earlier one. Lines of entries whose hardware address
// is still unresolved ("<incomplete>" or "(incomplete)") are no hosts: every silent address a
// scan tried leaves such an entry behind.
QList<DiscoveredDevice> parseNeighborTable(const QString& output);
