#include "mqtt_mark_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>

qint64 MqttMarkWindow::NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MqttMarkWindow::HandedOver(qsizetype count, qint64 nowNs)
{
    if (count <= 0)
        return;
    if (unmarkedValues == 0)
        unmarkedFirstNs = nowNs;
    unmarkedValues += count;
    NoteLead(nowNs);
    expectedIdleNs = std::max(expectedIdleNs, nowNs) + count * smoothedNsPerValue;
}

void MqttMarkWindow::Sent(int mid, qint64 nowNs)
{
    marks.push_back({mid, nowNs, unmarkedValues > 0 ? unmarkedFirstNs : nowNs, unmarkedValues,
                     smoothedNsPerValue > 0 ? expectedIdleNs : 0});
    unmarkedValues = 0;
}

bool MqttMarkWindow::Acknowledged(int mid, qint64 nowNs)
{
    const auto acked = std::find_if(marks.cbegin(), marks.cend(), [mid](const Mark& mark) { return mark.mid == mid; });
    if (acked == marks.cend())
        return false;
    // The broker answers in order: the marks before it were carried too,
    // their answers lost or still to come.
    NoteCarry(*acked, nowNs);
    NoteDoneEarly(*acked, nowNs);
    marks.erase(marks.cbegin(), std::next(acked));
    lastAckNs = nowNs;
    expectedIdleNs = nowNs + (ValuesOut() + unmarkedValues) * smoothedNsPerValue;
    return true;
}

void MqttMarkWindow::NoteCarry(const Mark& mark, qint64 nowNs)
{
    if (mark.values <= 0)
        return;
    const qint64 start = std::max(mark.firstValueNs, lastAckNs);
    const bool slow = Late(mark, start, nowNs);
    // The pace is taken over the last few chunks the broker carried back to
    // back: an answer read late, while this client was busy handing values
    // over, makes the chunk after it look quicker than the broker is, and
    // the quickest of such would judge every later chunk late. A chunk the
    // broker waited for starts afresh.
    if (mark.firstValueNs > lastAckNs)
        carriedBackToBack.clear();
    carriedBackToBack.push_back({start, mark.values});
    if (carriedBackToBack.size() > kChunksPerSample)
        carriedBackToBack.pop_front();
    const qsizetype runValues = std::accumulate(carriedBackToBack.cbegin(), carriedBackToBack.cend(), qsizetype(0),
                                                [](qsizetype sum, const Carried& carried) { return sum + carried.values; });
    const qint64 perValue = (nowNs - carriedBackToBack.front().startNs) / runValues;
    nsPerValueSamples[samples % kRateSamples] = perValue;
    ++samples;
    smoothedNsPerValue = smoothedNsPerValue == 0 ? perValue : smoothedNsPerValue + (perValue - smoothedNsPerValue) / 8;
    if (slow) {
        window = std::max(1, window / 2);
        onTimeAcks = 0;
    } else if (++onTimeAcks >= kOnTimeAcksPerStep) {
        window = std::min(kMostMarks, window + 1);
        onTimeAcks = 0;
    }
}

qint64 MqttMarkWindow::QuickestNsPerValue() const
{
    if (samples == 0)
        return 0;
    const auto end = nsPerValueSamples.cbegin() + std::min(samples, kRateSamples);
    return *std::min_element(nsPerValueSamples.cbegin(), end);
}

bool MqttMarkWindow::Late(const Mark& mark, qint64 startNs, qint64 nowNs) const
{
    // Before the first answer nothing is known, and one mark is out at most.
    const qint64 quickest = QuickestNsPerValue();
    return samples > 0 && nowNs - startNs > kSlowFactor * quickest * mark.values + kSlackNs;
}

qint64 MqttMarkWindow::OldestStartNs() const
{
    return std::max(marks.front().firstValueNs, lastAckNs);
}

bool MqttMarkWindow::MaySend(qint64 nowNs) const
{
    if (marks.empty())
        return true;
    return InFlight() < window && !Late(marks.front(), OldestStartNs(), nowNs);
}

qint64 MqttMarkWindow::AnswerInNs(qint64 nowNs) const
{
    if (marks.empty())
        return 0;
    if (InFlight() >= window || Late(marks.front(), OldestStartNs(), nowNs))
        return -1;
    // The source's lead and its deviation as TCP allows for a round trip,
    // and how much sooner than expected the broker has been done with its
    // chunks with twice its deviation: it runs dry after just those. Every
    // nanosecond allowed keeps the values that long in the broker, where no
    // newer value replaces them: four times the deviation, as for the lead,
    // kept them up to five polls of a 1 ms source.
    const qint64 margin = leadNs + 4 * leadDeviationNs + doneEarlyNs + 2 * doneEarlyDeviationNs;
    return std::max<qint64>(0, expectedIdleNs - margin - nowNs);
}

void MqttMarkWindow::Answered(qint64 nowNs)
{
    answeredNs = nowNs;
}

void MqttMarkWindow::BatchArrived()
{
    leadPending = answeredNs >= 0;
}

void MqttMarkWindow::NoteDoneEarly(const Mark& mark, qint64 nowNs)
{
    // Only a chunk done before its expected end can leave the broker dry,
    // so one done later counts as none. A stall says nothing of the
    // broker's pace, and the window's own limits see to it.
    if (mark.expectedDoneNs == 0 || nowNs - mark.expectedDoneNs > kMostLeadNs)
        return;
    const qint64 early = std::max<qint64>(0, mark.expectedDoneNs - nowNs);
    doneEarlyDeviationNs += (std::abs(early - doneEarlyNs) - doneEarlyDeviationNs) / 4;
    doneEarlyNs += (early - doneEarlyNs) / 4;
}

qsizetype MqttMarkWindow::ValuesOut() const
{
    return std::accumulate(marks.cbegin(), marks.cend(), qsizetype(0),
                           [](qsizetype sum, const Mark& mark) { return sum + mark.values; });
}

void MqttMarkWindow::NoteLead(qint64 nowNs)
{
    // The lead ends when the first of the next batch's values is handed
    // over, for only then can the broker start on it.
    if (!leadPending)
        return;
    leadPending = false;
    const qint64 lead = nowNs - answeredNs;
    answeredNs = -1;
    if (lead > kMostLeadNs)
        return;
    if (leadNs == 0) {
        leadNs = lead;
        leadDeviationNs = lead / 2;
        return;
    }
    leadDeviationNs += (std::abs(lead - leadNs) - leadDeviationNs) / 4;
    leadNs += (lead - leadNs) / 8;
}

void MqttMarkWindow::Clear()
{
    marks.clear();
    window = 1;
    onTimeAcks = 0;
    unmarkedValues = 0;
    lastAckNs = -1;
    samples = 0;
    smoothedNsPerValue = 0;
    doneEarlyNs = 0;
    doneEarlyDeviationNs = 0;
    carriedBackToBack.clear();
    answeredNs = -1;
    leadPending = false;
    expectedIdleNs = 0;
}
