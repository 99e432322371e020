#pragma once

#include "discovery_types.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// What a finished scan offers the user: one row per detected service with
// the protocol type it would become, and the settings such a protocol gets.
namespace discovery_results {

// The display name of the protocol type a detected key becomes; empty for
// keys no protocol type reads (TLS variants among them).
QString MapDetectedProtocolToType(const QString& detectedKey);

// One row per service, the first of equal address, key and port winning.
// available answers the protocol types offered for a connection type.
QVariantList ConvertDiscoveryResultsToUiList(const QList<DiscoveredDevice>& devices,
                                            const std::function<QStringList(const QString&)>& available);

// The new protocol's form values; empty for a type without settings here.
QVariantMap BuildConfigForDetectedProtocol(const QString& protocolType, const QString& address, int port,
                                           const QString& name);

// Empty when the address is a dotted IPv4 address; else the reason.
QString AddressProblem(const QString& address);

}  // namespace discovery_results
