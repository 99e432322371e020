#include "caller_shares.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ipc::CallerShares;
using ipc::Role;
using Refusal = CallerShares::Refusal;

constexpr CallerShares::Limits kLimits{64, 16, 32, 48};

// Takes count places for uid of role; how many were granted.
int Take(CallerShares& shares, quint32 uid, Role role, int count)
{
    int granted = 0;
    for (int i = 0; i < count; ++i)
        granted += shares.TryTake(uid, role) == Refusal::None ? 1 : 0;
    return granted;
}

TEST(CallerShares, OneUserGetsItsShareAndNoMore)
{
    CallerShares shares(kLimits);
    EXPECT_EQ(Take(shares, 1002, Role::Read, 1000), 16);
    EXPECT_EQ(shares.TryTake(1002, Role::Read), Refusal::OwnShare);
    EXPECT_EQ(Take(shares, 0, Role::Administrator, 1000), 16);
    EXPECT_EQ(shares.TryTake(0, Role::Administrator), Refusal::OwnShare);
    shares.Release(1002, Role::Read);
    EXPECT_EQ(shares.Held(1002), 15);
    EXPECT_EQ(shares.TryTake(1002, Role::Read), Refusal::None);
    // A uid that holds nothing gives nothing back.
    shares.Release(4242, Role::Read);
    EXPECT_EQ(shares.Total(), 32);
    EXPECT_EQ(shares.TryTake(7, Role::None), Refusal::OwnShare);
}

// However many read-role users take all they may, operators keep 16 places
// and administrators 16 more; operators never take the administrators'.
TEST(CallerShares, ReadersLeaveRoomForOperatorsAndBothForAdministrators)
{
    CallerShares shares(kLimits);
    int readers = 0;
    for (quint32 uid = 2000; uid < 3000; ++uid)
        readers += Take(shares, uid, Role::Read, 1000);
    EXPECT_EQ(readers, 32);
    EXPECT_EQ(shares.TryTake(3000, Role::Read), Refusal::RoleShare);
    EXPECT_EQ(Take(shares, 1001, Role::Operator, 1000), 16);
    EXPECT_EQ(shares.TryTake(1006, Role::Operator), Refusal::RoleShare);
    EXPECT_EQ(Take(shares, 20010, Role::Administrator, 1000), 16);
    EXPECT_EQ(shares.TryTake(0, Role::Administrator), Refusal::Total);
    // A place a reader frees goes to readers or anyone above them.
    shares.Release(2000, Role::Read);
    EXPECT_EQ(shares.TryTake(0, Role::Administrator), Refusal::None);
    EXPECT_EQ(shares.TryTake(3000, Role::Read), Refusal::Total);
}

// Amounts other than one place, as for bytes of unread answers.
TEST(CallerShares, AmountsAreTakenWholeOrNotAtAll)
{
    CallerShares shares({64, 16, 32, 48});
    EXPECT_EQ(shares.TryTake(1002, Role::Read, 10), Refusal::None);
    EXPECT_EQ(shares.TryTake(1002, Role::Read, 7), Refusal::OwnShare);
    EXPECT_EQ(shares.Held(1002), 10);
    EXPECT_EQ(shares.TryTake(1003, Role::Read, 16), Refusal::None);
    EXPECT_EQ(shares.TryTake(1004, Role::Read, 7), Refusal::RoleShare);
    shares.Release(1002, Role::Read, 100);
    EXPECT_EQ(shares.Held(1002), 0);
    EXPECT_EQ(shares.HeldByRole(Role::Read), 16);
    EXPECT_EQ(shares.Total(), 16);
}

// The room told is what a take gets: that much is granted and one more is
// not, whichever bound is the narrowest.
TEST(CallerShares, RoomIsTheLargestTakeGranted)
{
    struct Held {
        quint32 uid;
        Role role;
        qint64 amount;
    };
    struct Case {
        const char* name;
        std::vector<Held> before;
        quint32 uid;
        Role role;
        qint64 room;
    };
    const Case cases[] = {
        {"empty", {}, 1002, Role::Read, 16},
        {"own share", {{1002, Role::Read, 10}}, 1002, Role::Read, 6},
        {"readers' share", {{1003, Role::Read, 16}, {1004, Role::Read, 13}}, 1002, Role::Read, 3},
        {"below administrators", {{1003, Role::Read, 16}, {1004, Role::Read, 16}, {1005, Role::Operator, 14}},
         1006, Role::Operator, 2},
        {"total", {{1003, Role::Read, 16}, {1004, Role::Read, 16}, {1005, Role::Operator, 16}, {0, Role::Administrator, 11}},
         20010, Role::Administrator, 5},
        {"full", {{1003, Role::Read, 16}, {1004, Role::Read, 16}}, 1002, Role::Read, 0},
        {"no role", {}, 7, Role::None, 0},
    };
    for (const Case& c : cases) {
        CallerShares shares(kLimits);
        for (const Held& held : c.before)
            ASSERT_EQ(shares.TryTake(held.uid, held.role, held.amount), Refusal::None) << c.name;
        EXPECT_EQ(shares.Room(c.uid, c.role), c.room) << c.name;
        EXPECT_NE(shares.TryTake(c.uid, c.role, c.room + 1), Refusal::None) << c.name;
        if (c.room > 0)
            EXPECT_EQ(shares.TryTake(c.uid, c.role, c.room), Refusal::None) << c.name;
    }
}

}  // namespace
