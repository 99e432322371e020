#include "caller_shares.h"

#include <algorithm>

namespace ipc {

CallerShares::CallerShares(Limits limits) : limits(limits) {}

CallerShares::Refusal CallerShares::TryTake(quint32 uid, Role role, qint64 amount)
{
    if (role == Role::None || Held(uid) + amount > limits.perUid)
        return Refusal::OwnShare;
    const qint64 readers = HeldByRole(Role::Read);
    if ((role == Role::Read && readers + amount > limits.readRole) ||
        (role <= Role::Operator && readers + HeldByRole(Role::Operator) + amount > limits.belowAdministrator))
        return Refusal::RoleShare;
    if (total + amount > limits.total)
        return Refusal::Total;
    heldByUid[uid] += amount;
    heldByRole[Index(role)] += amount;
    total += amount;
    return Refusal::None;
}

qint64 CallerShares::Room(quint32 uid, Role role) const
{
    if (role == Role::None)
        return 0;
    qint64 room = std::min(limits.perUid - Held(uid), limits.total - total);
    const qint64 readers = HeldByRole(Role::Read);
    if (role == Role::Read)
        room = std::min(room, limits.readRole - readers);
    if (role <= Role::Operator)
        room = std::min(room, limits.belowAdministrator - readers - HeldByRole(Role::Operator));
    return std::max<qint64>(room, 0);
}

void CallerShares::Release(quint32 uid, Role role, qint64 amount)
{
    const auto held = heldByUid.find(uid);
    if (held == heldByUid.end())
        return;
    amount = std::min(amount, *held);
    if ((*held -= amount) == 0)
        heldByUid.erase(held);
    heldByRole[Index(role)] -= amount;
    total -= amount;
}

}  // namespace ipc
