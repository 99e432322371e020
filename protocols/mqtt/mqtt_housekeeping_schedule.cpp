#include "mqtt_housekeeping_schedule.h"

void MqttHousekeepingSchedule::Restart(qint64 nowMs)
{
    lastWriteMs = lastReadMs = nowMs;
    notBeforeMs = 0;
}

void MqttHousekeepingSchedule::Checked(qint64 nowMs, bool acted)
{
    if (acted)
        Restart(nowMs);
    else if (nowMs >= KeepAliveDueMs())
        notBeforeMs = nowMs + kRecheckMs;
}

qint64 MqttHousekeepingSchedule::NextCheckMs(qint64 nowMs, qint64 otherDeadlineMs) const
{
    qint64 next = KeepAliveDueMs();
    if (otherDeadlineMs >= 0)
        next = qMin(next, otherDeadlineMs);
    return qMax(next, nowMs);
}
