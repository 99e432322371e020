#pragma once

#include <QtGlobal>

#include <array>

// How many read values a Modbus client hands to the link forwarding at once:
// how many reads' answers go over together, and how many fields one read may
// cover. Set again at the end of each poll cycle from what the cycle showed.
//
// Larger hand-overs cost fewer round trips to a destination that falls
// behind (the next read waits until the last values were carried), so more
// values go per second. But a destination carries a hand-over value after
// value: the last value of a hand-over it needs several periods for reaches
// the subscriber those periods after the device answered. So a hand-over
// grows only while the destination carries it within a period or so, and
// one it needs more than kMaxCarryPeriods periods for is made smaller: fewer
// reads per hand-over first, then smaller reads (a block of neighbouring
// fields split in two); the values of each smaller read then reach the
// subscriber fresh, at the cost of more requests to the device.
//
// A single cycle says little (a broker's own pauses, the machine's other
// work), so the steps down and back are taken on the median carry and cycle
// interval of kWindowCycles cycles.
//
// A destination that stalls instead of carrying slowly (a broker stopped
// now and then, or far away, or a machine whose every core is busy) takes
// about as long for a small hand-over as for a large one, and each more
// hand-over costs a round trip: a step down that does not shorten the
// median carry by a quarter, or that makes the cycles come a third further
// apart (a quarter fewer values read and carried per second), is taken back
// and not tried again for kHoldWindows windows.
class ModbusHandOverSize {
public:
    // What one poll cycle showed.
    struct Cycle {
        qint64 periodNs = 0;
        // From the cycle's start to its last values handed over.
        qint64 tookNs = 0;
        // From the last cycle's start to this one's.
        qint64 intervalNs = 0;
        // How long the cycle's reads waited for earlier values to be carried.
        qint64 waitedNs = 0;
        // How long the destination took to carry the last hand-over a read
        // waited for, from the hand-over on; negative when no read waited.
        qint64 carryNs = -1;
        // The fields of the cycle's largest read.
        int largestRead = 0;
    };

    static constexpr int kMaxReadsPerHandOver = 8;
    static constexpr int kMinFieldsPerRead = 16;
    // The median value of a hand-over carried in more than this many
    // periods is over two periods old when it arrives: half the carry, and
    // up to a period more to read it, hand it over and wait for the values
    // before it.
    static constexpr int kMaxCarryPeriods = 2;
    static constexpr int kWindowCycles = 8;
    static constexpr int kHoldWindows = 16;

    int ReadsPerHandOver() const { return size.reads; }
    // The most fields one read may cover, where the table allows tableMax.
    int FieldsPerRead(int tableMax) const { return size.fields > 0 ? qMin(size.fields, tableMax) : tableMax; }

    void Adjust(const Cycle& cycle);

private:
    struct Size {
        int reads = 1;
        // The most fields per read; 0 for as many as the table allows.
        int fields = 0;
    };
    // Reads per hand-over from one cycle's figures.
    void AdjustReadsPerHandOver(const Cycle& cycle);
    // Steps down or back from a window's figures.
    void AdjustToWindow(qint64 medianCarryNs, qint64 medianIntervalNs, const Cycle& last);
    // One step down; false when the hand-overs are as small as they go.
    bool StepDown(int largestRead);

    Size size;
    // This window's carries (0 for a cycle whose reads did not wait), its
    // cycles' intervals, and their waits and periods.
    std::array<qint64, kWindowCycles> carries{};
    std::array<qint64, kWindowCycles> intervals{};
    int windowCycles = 0;
    qint64 windowWaitedNs = 0;
    qint64 windowPeriodsNs = 0;
    // The size before the last step down and the median carry that made
    // it, until the next window shows whether it helped; and the median
    // cycle interval of the window before it, or before the first split
    // read.
    Size beforeStepDown;
    qint64 carryBeforeStepDownNs = -1;
    qint64 intervalBeforeStepDownNs = 0;
    int holdWindows = 0;
};
