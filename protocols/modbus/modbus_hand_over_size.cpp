#include "modbus_hand_over_size.h"

#include <algorithm>

namespace {

// Above every table's own limit (2,000 bits): a limit grown past it is none.
constexpr int kNoFieldLimitFrom = 2000;

// Reorders the values, which are refilled after.
template <typename Array>
qint64 Median(Array& values)
{
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

void ModbusHandOverSize::Adjust(const Cycle& cycle)
{
    AdjustReadsPerHandOver(cycle);
    carries[windowCycles] = qMax<qint64>(cycle.carryNs, 0);
    intervals[windowCycles] = cycle.intervalNs;
    ++windowCycles;
    windowWaitedNs += cycle.waitedNs;
    windowPeriodsNs += cycle.periodNs;
    if (windowCycles < kWindowCycles)
        return;
    AdjustToWindow(Median(carries), Median(intervals), cycle);
    windowCycles = 0;
    windowWaitedNs = 0;
    windowPeriodsNs = 0;
}

void ModbusHandOverSize::AdjustReadsPerHandOver(const Cycle& cycle)
{
    // A cycle made longer than its period by the waits hands more reads over
    // together, so the destination gets more values per round trip, while
    // twice the hand-over would still be carried in time and no read is
    // split; a cycle well within its period goes back to one read per
    // hand-over, where each value waits least. A slow device, which the wait
    // does not lengthen, keeps one read per hand-over.
    const qint64 period = cycle.periodNs;
    const bool carriedInTime = 2 * cycle.carryNs <= kMaxCarryPeriods * period;
    if (cycle.tookNs > period && 2 * cycle.waitedNs > cycle.tookNs && size.fields == 0 && carriedInTime)
        size.reads = qMin(2 * size.reads, kMaxReadsPerHandOver);
    else if (2 * cycle.tookNs < period)
        size.reads = qMax(size.reads / 2, 1);
}

void ModbusHandOverSize::AdjustToWindow(qint64 medianCarryNs, qint64 medianIntervalNs, const Cycle& last)
{
    if (carryBeforeStepDownNs >= 0) {
        // The window after a step down: kept when the carry is a quarter
        // shorter and the cycles come at most a third further apart.
        if (4 * medianCarryNs > 3 * carryBeforeStepDownNs || 3 * medianIntervalNs > 4 * intervalBeforeStepDownNs) {
            size = beforeStepDown;
            holdWindows = kHoldWindows;
        }
        carryBeforeStepDownNs = -1;
        return;
    }
    if (holdWindows > 0) {
        --holdWindows;
    } else if (medianCarryNs > kMaxCarryPeriods * last.periodNs) {
        const Size before = size;
        if (StepDown(last.largestRead)) {
            beforeStepDown = before;
            carryBeforeStepDownNs = medianCarryNs;
            // Reads split step by step are weighed against the cycles before
            // the first split, so small steps cannot add up to a large cost.
            if (before.fields == 0)
                intervalBeforeStepDownNs = medianIntervalNs;
            return;
        }
    }
    // Reads split for a slow destination that keeps up again (the reads
    // hardly waited) grow back.
    if (size.fields > 0 && 4 * windowWaitedNs < windowPeriodsNs)
        size.fields = 2 * size.fields >= kNoFieldLimitFrom ? 0 : 2 * size.fields;
}

bool ModbusHandOverSize::StepDown(int largestRead)
{
    if (size.reads > 1) {
        size.reads /= 2;
        return true;
    }
    if (largestRead <= kMinFieldsPerRead)
        return false;
    size.fields = qMax((largestRead + 1) / 2, kMinFieldsPerRead);
    return true;
}
