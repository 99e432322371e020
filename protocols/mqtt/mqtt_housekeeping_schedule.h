#pragma once

#include <QtGlobal>

// When the MQTT client's housekeeping next has something to do, so that an
// idle connection wakes its thread once per keep-alive and not every second.
//
// libmosquitto's keep-alive check (mosquitto_loop_misc) acts once a
// keep-alive has passed since the last packet it completed writing or
// reading: it sends a PINGREQ, or closes the connection when the last one
// went unanswered. The library completes packets only inside the client's
// read and write calls, so their times, noted here, are never earlier than
// the library's own: the check planned from them finds the library due.
// Times are milliseconds of a monotonic clock, taken after the library call
// they follow; the caller passes "now".
class MqttHousekeepingSchedule {
public:
    // A check that finds the library not yet due (its clock counts whole
    // seconds) looks again this much later.
    static constexpr qint64 kRecheckMs = 1000;

    explicit MqttHousekeepingSchedule(qint64 keepAliveMs) : keepAliveMs(keepAliveMs) {}

    // A connect starts the library's keep-alive afresh.
    void Restart(qint64 nowMs);
    void NoteWrite(qint64 nowMs) { lastWriteMs = nowMs; }
    void NoteRead(qint64 nowMs) { lastReadMs = nowMs; }
    // A check ran at nowMs; acted: it sent a PINGREQ or closed the
    // connection, which restarts the library's keep-alive as a connect does.
    void Checked(qint64 nowMs, bool acted);

    qint64 KeepAliveDueMs() const { return qMax(qMin(lastWriteMs, lastReadMs) + keepAliveMs, notBeforeMs); }
    // The next check: at the keep-alive or at an earlier deadline the
    // caller has (negative for none), never in the past.
    qint64 NextCheckMs(qint64 nowMs, qint64 otherDeadlineMs) const;

private:
    qint64 keepAliveMs;
    qint64 lastWriteMs = 0;
    qint64 lastReadMs = 0;
    qint64 notBeforeMs = 0;
};
