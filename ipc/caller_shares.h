#pragma once

#include "authorization_policy.h"

#include <QHash>
#include <QtGlobal>

#include <array>

namespace ipc {

// Something bounded that local callers take parts of (places for
// connections, bytes of answers waiting to be read), shared out so that no
// caller can keep a more trusted one out: each user gets at most a share of
// its own, read-role callers together at most one part, read-role and
// operator callers together a larger part, and only administrators may take
// the rest. However many read-role users take all they may, operators and
// administrators still find room, and operators leave room for
// administrators. Used from one thread; no locking.
class CallerShares {
public:
    struct Limits {
        qint64 total = 0;
        qint64 perUid = 0;
        // What read-role callers may hold together.
        qint64 readRole = 0;
        // What read-role and operator callers may hold together.
        qint64 belowAdministrator = 0;
    };

    // Why a take was refused, the narrowest bound first.
    enum class Refusal {
        None,
        OwnShare,
        RoleShare,
        Total,
    };

    explicit CallerShares(Limits limits);

    // Takes amount for uid of role; nothing is taken when it is refused. A
    // caller without a role is refused at its own share.
    Refusal TryTake(quint32 uid, Role role, qint64 amount = 1);
    // The most that TryTake would grant uid of role now.
    qint64 Room(quint32 uid, Role role) const;
    // Gives back amount taken for uid of role (never more than uid holds).
    void Release(quint32 uid, Role role, qint64 amount = 1);
    qint64 Held(quint32 uid) const { return heldByUid.value(uid); }
    qint64 HeldByRole(Role role) const { return heldByRole[Index(role)]; }
    qint64 Total() const { return total; }
    const Limits& Bounds() const { return limits; }

private:
    static size_t Index(Role role) { return static_cast<size_t>(role); }

    Limits limits;
    QHash<quint32, qint64> heldByUid;
    std::array<qint64, 4> heldByRole{};
    qint64 total = 0;
};

}  // namespace ipc
