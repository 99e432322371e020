#include "connection_quota.h"

#include <gtest/gtest.h>

namespace {

using runtime::ConnectionQuota;

constexpr quint32 kRoot = 0;
constexpr quint32 kServiceUser = 990;

// Takes count places for uid; how many were granted.
int Take(ConnectionQuota& quota, quint32 uid, int count)
{
    int granted = 0;
    for (int i = 0; i < count; ++i)
        granted += quota.TryTake(uid) ? 1 : 0;
    return granted;
}

TEST(ConnectionQuota, OneUserGetsItsShareAndNoMore)
{
    ConnectionQuota quota({kRoot, kServiceUser});
    EXPECT_EQ(Take(quota, 1002, 1000), ConnectionQuota::kMostPerUid);
    EXPECT_EQ(Take(quota, kRoot, 1000), ConnectionQuota::kMostPerUid);
    quota.Release(1002);
    EXPECT_EQ(quota.Held(1002), ConnectionQuota::kMostPerUid - 1);
    EXPECT_TRUE(quota.TryTake(1002));
    EXPECT_FALSE(quota.TryTake(1002));
    // A uid that holds nothing gives nothing back.
    quota.Release(4242);
    EXPECT_EQ(quota.Total(), 2 * ConnectionQuota::kMostPerUid);
}

TEST(ConnectionQuota, TheReserveIsLeftForRootAndTheServiceUser)
{
    // Ten users asking for a thousand places each get what others may take.
    ConnectionQuota quota({kRoot, kServiceUser});
    int others = 0;
    for (quint32 uid = 1000; uid < 1010; ++uid)
        others += Take(quota, uid, 1000);
    EXPECT_EQ(others, ConnectionQuota::kMostConnections - ConnectionQuota::kReservedPlaces);
    EXPECT_EQ(Take(quota, kRoot, 1000), ConnectionQuota::kReservedPlaces);
    EXPECT_EQ(quota.Total(), ConnectionQuota::kMostConnections);
    EXPECT_FALSE(quota.TryTake(kServiceUser));
}

TEST(ConnectionQuota, OthersNeverTakeTheReserve)
{
    // The service's user takes part of the reserve before root comes: root
    // gets the rest; a place others free goes to others, the reserve's never.
    ConnectionQuota quota({kRoot, kServiceUser});
    for (quint32 uid = 1000; uid < 1003; ++uid)
        Take(quota, uid, ConnectionQuota::kMostPerUid);
    EXPECT_EQ(Take(quota, kServiceUser, 8), 8);
    EXPECT_EQ(Take(quota, kRoot, 1000), 8);
    EXPECT_FALSE(quota.TryTake(1003));
    quota.Release(kRoot);
    EXPECT_FALSE(quota.TryTake(1003));
    quota.Release(1000);
    EXPECT_TRUE(quota.TryTake(1003));
    EXPECT_TRUE(quota.TryTake(kRoot));
}

}  // namespace
