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
