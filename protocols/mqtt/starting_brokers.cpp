#include "starting_brokers.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>

namespace StartingBrokers {

namespace {

struct Start {
    QHostAddress probeAddress;
    quint16 port = 0;
};

// Brokers and clients run on several protocol threads.
QMutex mutex;
QHash<const void*, Start> starts;

QHostAddress AddressOf(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(host);
}

}  // namespace

void Add(const void* broker, const QString& probe_host, quint16 port)
{
    QMutexLocker lock(&mutex);
    starts.insert(broker, {AddressOf(probe_host), port});
}

void Remove(const void* broker)
{
    QMutexLocker lock(&mutex);
    starts.remove(broker);
}

bool Reaches(const QString& host, quint16 port)
{
    const QHostAddress address = AddressOf(host);
    if (address.isNull())
        return false;
    QMutexLocker lock(&mutex);
    for (const Start& start : std::as_const(starts)) {
        // A broker on a wildcard address is probed on loopback, which every
        // loopback address of the client reaches as well.
        if (start.port == port
            && (address == start.probeAddress || (address.isLoopback() && start.probeAddress.isLoopback())))
            return true;
    }
    return false;
}

}  // namespace StartingBrokers
