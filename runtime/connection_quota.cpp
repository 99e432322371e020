#include "connection_quota.h"

#include <unistd.h>

namespace runtime {

ConnectionQuota::ConnectionQuota() : ConnectionQuota({0, static_cast<quint32>(::geteuid())}) {}

ConnectionQuota::ConnectionQuota(QSet<quint32> privilegedUids) : privilegedUids(std::move(privilegedUids)) {}

bool ConnectionQuota::TryTake(quint32 uid) {
    const bool privileged = privilegedUids.contains(uid);
    if (total >= kMostConnections || Held(uid) >= kMostPerUid ||
        (!privileged && heldByOthers >= kMostConnections - kReservedPlaces))
        return false;
    ++heldByUid[uid];
    ++total;
    if (!privileged)
        ++heldByOthers;
    return true;
}

void ConnectionQuota::Release(quint32 uid) {
    const auto held = heldByUid.find(uid);
    if (held == heldByUid.end())
        return;
    if (--*held == 0)
        heldByUid.erase(held);
    --total;
    if (!privilegedUids.contains(uid))
        --heldByOthers;
}

}  // namespace runtime
