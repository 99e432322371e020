#pragma once

#include <QString>
#include <QtGlobal>

// The MQTT brokers of this process that are starting: launched and not yet
// listening. A client of the same configuration whose connect such a broker
// refuses has met no fault, only a start still under way; it says nothing
// and lets its back-off try again.
namespace StartingBrokers {

// broker starts on port and will be probed at probe_host.
void Add(const void* broker, const QString& probe_host, quint16 port);
// broker listens, failed or was stopped.
void Remove(const void* broker);
// Whether a connect to host:port reaches a broker that is starting.
bool Reaches(const QString& host, quint16 port);

}  // namespace StartingBrokers
