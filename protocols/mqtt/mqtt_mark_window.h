#pragma once

#include <QtGlobal>

#include <array>
#include <deque>

// The marks on their way to the broker (see mqtt_client_tag_queue.cpp), each
// behind a chunk of tag values, and how many may be: a window sized from
// their acknowledgements as TCP sizes its congestion window.
//
// One mark at a time leaves the broker idle while the source of the values
// reads and hands over its next ones: a few tenths of a millisecond per
// chunk, a tenth of what a saturated broker could carry. With a second mark
// out the broker carries the next chunk meanwhile. But what is out can no
// longer be replaced by a newer value: a broker that stops with two chunks
// out delivers two stale values of a tag before its latest. So the window
// grows only while the acknowledgements come back as quickly as the broker
// carries values at its best (kOnTimeAcksPerStep of them in a row per step),
// is halved by one that comes back slowly, and no further chunk goes while
// the oldest one out is already late: a broker that stalls or stops now and
// then gets one chunk at a time, and each tag's newest value waits here.
//
// And the source is let go (its batch answered) only when the broker is
// about to have carried what is out, the time the source takes to hand over
// its next values ahead of that: the broker does not run dry, and the next
// values do not wait behind a whole chunk either. That time is taken as TCP
// takes its retransmission time-out: the smoothed lead and four times its
// mean deviation, so a source whose lead varies (a busy machine) is let go
// early enough most of the time; and since the broker's pace varies too,
// so much earlier again as it has been done with its chunks sooner than
// expected, on the mean and with some of its deviation.
class MqttMarkWindow {
public:
    static constexpr int kMostMarks = 4;
    static constexpr int kOnTimeAcksPerStep = 8;
    // An acknowledgement is slow when its chunk took this many times as long
    // per value as the quickest of the last kRateSamples chunks, plus
    // kSlackNs for the wake-ups of both sides.
    static constexpr int kSlowFactor = 3;
    static constexpr qint64 kSlackNs = 1000000;
    static constexpr int kRateSamples = 32;
    // A source that takes longer than this to send values again after its
    // batch was answered was not waiting for the answer.
    static constexpr qint64 kMostLeadNs = 5000000;
    // The broker's pace is measured over up to this many chunks it carried
    // back to back.
    static constexpr qsizetype kChunksPerSample = kMostMarks;

    // The steady clock the times here are read on.
    static qint64 NowNs();

    // count values were handed to the library at nowNs, to go behind the
    // next mark.
    void HandedOver(qsizetype count, qint64 nowNs);
    // The mark mid now follows the values handed over since the last one.
    void Sent(int mid, qint64 nowNs);
    // The broker answered mid, and with it every mark before it; false for
    // a mark that is not out.
    bool Acknowledged(int mid, qint64 nowNs);
    // Whether another chunk may go now.
    bool MaySend(qint64 nowNs) const;
    // How long until a batch whose values are all out may be answered: 0
    // now, negative not before an acknowledgement.
    qint64 AnswerInNs(qint64 nowNs) const;
    // A batch was answered at nowNs; the source's next one arrived (its
    // lead ends with the first of its values handed over).
    void Answered(qint64 nowNs);
    void BatchArrived();
    // The oldest mark out and since when (negative when none).
    int OldestMid() const { return marks.empty() ? -1 : marks.front().mid; }
    qint64 OldestSentNs() const { return marks.empty() ? -1 : marks.front().sentNs; }
    int InFlight() const { return static_cast<int>(marks.size()); }
    int Window() const { return window; }
    // A new session: nothing is out, and the broker is unknown again.
    void Clear();

private:
    struct Mark {
        int mid = -1;
        qint64 sentNs = 0;
        // When the chunk's first value was handed over.
        qint64 firstValueNs = 0;
        qsizetype values = 0;
        // When the broker was expected to be done with it; 0 unknown.
        qint64 expectedDoneNs = 0;
    };
    // When the broker can have started on the oldest chunk out.
    qint64 OldestStartNs() const;
    bool Late(const Mark& mark, qint64 startNs, qint64 nowNs) const;
    // The quickest carry per value of the recent chunks; 0 when unknown.
    qint64 QuickestNsPerValue() const;
    void NoteCarry(const Mark& mark, qint64 nowNs);
    void NoteLead(qint64 nowNs);
    void NoteDoneEarly(const Mark& mark, qint64 nowNs);
    qsizetype ValuesOut() const;

    std::deque<Mark> marks;
    // The last chunks the broker carried one right after the other: when it
    // could start on each, and its values.
    struct Carried {
        qint64 startNs = 0;
        qsizetype values = 0;
    };
    std::deque<Carried> carriedBackToBack;
    int window = 1;
    int onTimeAcks = 0;
    // Values handed over since the last mark, and when the first of them was.
    qsizetype unmarkedValues = 0;
    qint64 unmarkedFirstNs = 0;
    qint64 lastAckNs = -1;
    std::array<qint64, kRateSamples> nsPerValueSamples{};
    int samples = 0;
    // Smoothed carry per value, and the source's lead with its mean
    // deviation, as TCP smooths its round-trip time (an eighth of each new
    // sample; a quarter for the deviation).
    qint64 smoothedNsPerValue = 0;
    qint64 leadNs = 0;
    qint64 leadDeviationNs = 0;
    qint64 answeredNs = -1;
    // The source's next batch came after an answer: its first value handed
    // over ends the lead.
    bool leadPending = false;
    // When the broker is expected to have carried every value handed over,
    // and how much sooner than expected it was done with its chunks, on the
    // mean (a chunk done later counts as none) with its mean deviation.
    qint64 expectedIdleNs = 0;
    qint64 doneEarlyNs = 0;
    qint64 doneEarlyDeviationNs = 0;
};
