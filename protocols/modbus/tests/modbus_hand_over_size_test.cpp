// How large a Modbus client's hand-overs are, from what its poll cycles
// showed: smaller reads for a destination that needs several periods to
// carry one, taken back where they cost more than they give, grown back once
// it keeps up; more reads per hand-over while that costs no freshness.
#include "modbus_hand_over_size.h"

#include <gtest/gtest.h>

namespace {

using Cycle = ModbusHandOverSize::Cycle;

constexpr qint64 kMs = 1000000;
constexpr int kTableMax = 125;

// A cycle of a 1 ms poll held up by its destination, whose last hand-over
// took carryMs to carry; its largest read covers largest fields.
Cycle HeldUp(double carryMs, int largest)
{
    return {1 * kMs, 4 * kMs, 4 * kMs, 3 * kMs, static_cast<qint64>(carryMs * kMs), largest};
}

// A cycle of a 1 ms poll whose reads hardly waited.
Cycle KeepingUp(int largest)
{
    return {1 * kMs, 4 * kMs, 4 * kMs, kMs / 10, kMs / 10, largest};
}

void RunWindows(ModbusHandOverSize& size, const Cycle& cycle, int windows = 1)
{
    for (int i = 0; i < windows * ModbusHandOverSize::kWindowCycles; ++i)
        size.Adjust(cycle);
}

TEST(ModbusHandOverSizeTest, ADestinationNeedingMoreThanTwoPeriodsGetsSmallerReadsWhileThatHelps)
{
    // Half of a hand-over carried in two and a half periods would arrive
    // over two periods old.
    ModbusHandOverSize size;
    RunWindows(size, HeldUp(2.5, 100));
    EXPECT_EQ(size.FieldsPerRead(kTableMax), 50);
    // A quarter shorter and within two periods: kept, and no further step.
    RunWindows(size, HeldUp(1.5, 50), 4);
    EXPECT_EQ(size.FieldsPerRead(kTableMax), 50);
    // Slower again: a step further down, never below the floor.
    RunWindows(size, HeldUp(3.5, 50));
    EXPECT_EQ(size.FieldsPerRead(kTableMax), 25);
    RunWindows(size, HeldUp(2.0, 25));
    RunWindows(size, HeldUp(3.5, 25));
    EXPECT_EQ(size.FieldsPerRead(kTableMax), ModbusHandOverSize::kMinFieldsPerRead);
    RunWindows(size, HeldUp(2.0, 16));
    RunWindows(size, HeldUp(3.5, 16), 3);
    EXPECT_EQ(size.FieldsPerRead(kTableMax), ModbusHandOverSize::kMinFieldsPerRead);
    EXPECT_EQ(size.ReadsPerHandOver(), 1);
}

TEST(ModbusHandOverSizeTest, AStepThatCostsMoreThanItGivesIsTakenBackAndNotRetriedForAWhile)
{
    struct Case {
        const char* what;
        double carryMs;
        double intervalMs;
        bool kept;
    };
    // The window before the step: carried in 6 ms, a cycle every 4 ms.
    const Case cases[] = {
        {"a destination that stalls: half the values take as long", 5.5, 4.0, false},
        {"carried sooner, but the cycles over a third further apart", 3.0, 5.5, false},
        {"carried sooner, the cycles a quarter further apart", 3.0, 5.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusHandOverSize size;
        RunWindows(size, HeldUp(6.0, 100));
        ASSERT_EQ(size.FieldsPerRead(kTableMax), 50);
        Cycle after = HeldUp(c.carryMs, 50);
        after.intervalNs = static_cast<qint64>(c.intervalMs * kMs);
        RunWindows(size, after);
        EXPECT_EQ(size.FieldsPerRead(kTableMax), c.kept ? 50 : kTableMax);
        if (c.kept)
            continue;
        RunWindows(size, HeldUp(6.0, 100), ModbusHandOverSize::kHoldWindows);
        EXPECT_EQ(size.FieldsPerRead(kTableMax), kTableMax);
        RunWindows(size, HeldUp(6.0, 100));
        EXPECT_EQ(size.FieldsPerRead(kTableMax), 50);
    }
}

TEST(ModbusHandOverSizeTest, EachSplitIsWeighedAgainstTheCyclesBeforeTheFirst)
{
    // Each step puts the cycles a quarter further apart than the step
    // before: after the second they are half again as far apart as before
    // any split, and it is taken back.
    ModbusHandOverSize size;
    RunWindows(size, HeldUp(6.0, 100));
    Cycle halves = HeldUp(4.0, 50);
    halves.intervalNs = 5 * kMs;
    RunWindows(size, halves, 2);
    ASSERT_EQ(size.FieldsPerRead(kTableMax), 25);
    Cycle quarters = HeldUp(2.5, 25);
    quarters.intervalNs = 6 * kMs;
    RunWindows(size, quarters);
    EXPECT_EQ(size.FieldsPerRead(kTableMax), 50);
}

TEST(ModbusHandOverSizeTest, OnlyASlowMedianCarryOfAWindowCounts)
{
    ModbusHandOverSize size;
    for (int i = 0; i < ModbusHandOverSize::kWindowCycles; ++i)
        size.Adjust(HeldUp(i < ModbusHandOverSize::kWindowCycles / 2 - 1 ? 20.0 : 1.0, 100));
    EXPECT_EQ(size.FieldsPerRead(kTableMax), kTableMax);
    // Cycles whose reads did not wait carry nothing slowly.
    RunWindows(size, {1 * kMs, 4 * kMs, 4 * kMs, 0, -1, 100});
    EXPECT_EQ(size.FieldsPerRead(kTableMax), kTableMax);
}

TEST(ModbusHandOverSizeTest, SplitReadsGrowBackOnceTheDestinationKeepsUp)
{
    ModbusHandOverSize size;
    RunWindows(size, HeldUp(3.5, 100));
    RunWindows(size, HeldUp(2.0, 50));
    ASSERT_EQ(size.FieldsPerRead(kTableMax), 50);
    RunWindows(size, KeepingUp(50));
    EXPECT_EQ(size.FieldsPerRead(kTableMax), 100);
    RunWindows(size, KeepingUp(100), 5);
    EXPECT_EQ(size.FieldsPerRead(2000), 2000);
}

TEST(ModbusHandOverSizeTest, ReadsGoOverTogetherOnlyWhileTwiceTheHandOverIsCarriedInTime)
{
    // 5,000 registers every 100 ms: forty reads, each hand-over carried in
    // 30 ms; the cycle takes 150 ms, 100 of them waiting.
    const Cycle carriedSoon{100 * kMs, 150 * kMs, 150 * kMs, 100 * kMs, 30 * kMs, 125};
    ModbusHandOverSize size;
    for (int expected : {2, 4, 8, 8}) {
        size.Adjust(carriedSoon);
        EXPECT_EQ(size.ReadsPerHandOver(), expected);
    }
    EXPECT_EQ(size.FieldsPerRead(kTableMax), kTableMax);

    // Carried in 150 ms, a period and a half: twice that would be late, so
    // no more reads go together, and the hand-over is not made smaller
    // either.
    Cycle carriedLate = carriedSoon;
    carriedLate.carryNs = 150 * kMs;
    ModbusHandOverSize late;
    RunWindows(late, carriedLate, 3);
    EXPECT_EQ(late.ReadsPerHandOver(), 1);
    EXPECT_EQ(late.FieldsPerRead(kTableMax), kTableMax);

    // Beyond two periods the reads per hand-over are halved before any
    // read is split.
    Cycle carriedTooLate = carriedSoon;
    carriedTooLate.carryNs = 400 * kMs;
    // (The rest of the first window first, so the next is all slow.)
    for (int i = 0; i < ModbusHandOverSize::kWindowCycles - 4; ++i)
        size.Adjust(carriedSoon);
    RunWindows(size, carriedTooLate);
    EXPECT_EQ(size.ReadsPerHandOver(), 4);
    EXPECT_EQ(size.FieldsPerRead(kTableMax), kTableMax);

    // A cycle well within its period goes back to one read per hand-over.
    const Cycle quiet{100 * kMs, 20 * kMs, 100 * kMs, 0, -1, 125};
    for (int expected : {2, 1, 1}) {
        size.Adjust(quiet);
        EXPECT_EQ(size.ReadsPerHandOver(), expected);
    }
}

}  // namespace
