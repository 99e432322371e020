#pragma once

#include <QHash>
#include <QSet>
#include <QtGlobal>

namespace runtime {

// The places a local listener keeps open, shared out by user id, so that one
// local user holding connections (or re-opening them as they close) can
// neither take every place nor the last ones: root and the service's own user
// always find a place unless they hold their own share already. Used from one
// thread; no locking.
class ConnectionQuota {
public:
    static constexpr int kMostConnections = 64;
    static constexpr int kMostPerUid = 16;
    // Places only the privileged users may take.
    static constexpr int kReservedPlaces = 16;

    // Root and the user this process runs as.
    ConnectionQuota();
    explicit ConnectionQuota(QSet<quint32> privilegedUids);

    // Takes a place for a connection of uid; false when uid holds its share
    // already, or when the places left are the reserve and uid may not use it.
    bool TryTake(quint32 uid);
    // Gives back a place taken for uid.
    void Release(quint32 uid);
    int Held(quint32 uid) const { return heldByUid.value(uid); }
    int Total() const { return total; }

private:
    QSet<quint32> privilegedUids;
    QHash<quint32, int> heldByUid;
    int total = 0;
    // Places held by users outside privilegedUids.
    int heldByOthers = 0;
};

}  // namespace runtime
