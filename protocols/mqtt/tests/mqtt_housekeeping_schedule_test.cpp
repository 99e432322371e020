#include "mqtt_housekeeping_schedule.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr qint64 kKeepAliveMs = 60000;

// The keep-alive check falls due a keep-alive after the older of the last
// write and the last read, as the library's does; traffic either way moves
// only its own side.
TEST(MqttHousekeepingSchedule, KeepAliveIsDueAKeepAliveAfterTheOlderOfWriteAndRead)
{
    const struct {
        const char* name;
        std::function<void(MqttHousekeepingSchedule&)> traffic;
        qint64 dueMs;
    } cases[] = {
        {"connected, silent", [](MqttHousekeepingSchedule&) {}, 1000 + kKeepAliveMs},
        // Publishing at QoS 0 with nothing coming back: the reads decide.
        {"writes only",
         [](MqttHousekeepingSchedule& s) {
             for (qint64 t = 2000; t <= 50000; t += 1000)
                 s.NoteWrite(t);
         },
         1000 + kKeepAliveMs},
        {"reads only", [](MqttHousekeepingSchedule& s) { s.NoteRead(30000); }, 1000 + kKeepAliveMs},
        {"both ways",
         [](MqttHousekeepingSchedule& s) {
             s.NoteWrite(40000);
             s.NoteRead(20000);
         },
         20000 + kKeepAliveMs},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        MqttHousekeepingSchedule schedule(kKeepAliveMs);
        schedule.Restart(1000);
        each.traffic(schedule);
        EXPECT_EQ(schedule.KeepAliveDueMs(), each.dueMs);
        EXPECT_EQ(schedule.NextCheckMs(5000, -1), each.dueMs);
    }
}

// An earlier deadline of the caller's wins; a due time already past is now.
TEST(MqttHousekeepingSchedule, NextCheckIsTheEarliestAndNeverPast)
{
    MqttHousekeepingSchedule schedule(kKeepAliveMs);
    schedule.Restart(0);
    EXPECT_EQ(schedule.NextCheckMs(1000, 6000), 6000);
    EXPECT_EQ(schedule.NextCheckMs(1000, 90000), kKeepAliveMs);
    EXPECT_EQ(schedule.NextCheckMs(70000, -1), 70000);
    EXPECT_EQ(schedule.NextCheckMs(1000, 500), 1000);
}

// A check that sent a PINGREQ starts the keep-alive again from then; one
// that found the library not yet due looks again a little later instead of
// at once, and never pushes the keep-alive out by a whole period.
TEST(MqttHousekeepingSchedule, CheckRestartsOnlyWhenTheLibraryActed)
{
    MqttHousekeepingSchedule pinged(kKeepAliveMs);
    pinged.Restart(0);
    pinged.Checked(kKeepAliveMs, true);
    EXPECT_EQ(pinged.KeepAliveDueMs(), 2 * kKeepAliveMs);

    MqttHousekeepingSchedule early(kKeepAliveMs);
    early.Restart(0);
    early.Checked(kKeepAliveMs, false);
    EXPECT_EQ(early.NextCheckMs(kKeepAliveMs, -1), kKeepAliveMs + MqttHousekeepingSchedule::kRecheckMs);

    // A check before the keep-alive (for another deadline) changes nothing.
    MqttHousekeepingSchedule other(kKeepAliveMs);
    other.Restart(0);
    other.Checked(5000, false);
    EXPECT_EQ(other.KeepAliveDueMs(), kKeepAliveMs);
}

}  // namespace
