// The window of marks out toward the broker, on a clock the test turns.
#include "mqtt_mark_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr qint64 kMs = 1000000;
constexpr qsizetype kChunk = 100;
// The broker carries a value in 30 us: a chunk in 3 ms.
constexpr qint64 kCarryNs = 3 * kMs;

class MarkWindowTest : public ::testing::Test {
protected:
    // Hands a chunk over and sends its mark; gives the mark's id.
    int Send()
    {
        window.HandedOver(kChunk, now);
        window.Sent(++lastMid, now);
        return lastMid;
    }
    // One chunk at a time, each answered after takesNs.
    void Carry(int chunks, qint64 takesNs)
    {
        for (int i = 0; i < chunks; ++i) {
            const int mid = Send();
            now += takesNs;
            ASSERT_TRUE(window.Acknowledged(mid, now));
        }
    }

    // The batch out is answered, and the source hands its next values over
    // leadNs later; gives the mark sent behind them.
    int NextBatchFromSource(qint64 leadNs = kMs)
    {
        window.Answered(now);
        now += leadNs;
        window.BatchArrived();
        return Send();
    }
    // Chunks from a source that hands its next values over 1 ms after each
    // answer; the broker carries them in the given times, one after the
    // other.
    void CarryFromSource(int chunks, const std::vector<qint64>& takesNs)
    {
        for (int i = 0; i < chunks; ++i) {
            const int mid = NextBatchFromSource();
            now += takesNs[i % takesNs.size()];
            ASSERT_TRUE(window.Acknowledged(mid, now));
        }
    }
    // When the next batch from such a source may be answered.
    qint64 AnswerInAfterNextBatch()
    {
        NextBatchFromSource();
        return window.AnswerInNs(now);
    }

    MqttMarkWindow window;
    qint64 now = 1000 * kMs;
    int lastMid = 0;
};

TEST_F(MarkWindowTest, AcknowledgementsOnTimeOpenTheWindowStepByStepAndASlowOneHalvesIt)
{
    EXPECT_EQ(window.Window(), 1);
    Carry(MqttMarkWindow::kOnTimeAcksPerStep - 1, kCarryNs);
    EXPECT_EQ(window.Window(), 1);
    Carry(1, kCarryNs);
    EXPECT_EQ(window.Window(), 2);
    Carry(3 * MqttMarkWindow::kOnTimeAcksPerStep, kCarryNs);
    EXPECT_EQ(window.Window(), MqttMarkWindow::kMostMarks);
    // A broker stopped for 40 ms answers the next chunk that much later.
    Carry(1, 40 * kMs);
    EXPECT_EQ(window.Window(), MqttMarkWindow::kMostMarks / 2);
    Carry(1, 40 * kMs);
    Carry(1, 40 * kMs);
    EXPECT_EQ(window.Window(), 1);
}

TEST_F(MarkWindowTest, AChunkGoesWhileTheWindowHasRoomAndTheOldestOutIsNotLate)
{
    Carry(MqttMarkWindow::kOnTimeAcksPerStep, kCarryNs);
    ASSERT_EQ(window.Window(), 2);
    Send();
    EXPECT_TRUE(window.MaySend(now + kMs));
    // Late by far: the broker has stopped, so what waits stays here.
    EXPECT_FALSE(window.MaySend(now + 20 * kMs));
    Send();
    EXPECT_FALSE(window.MaySend(now));
    EXPECT_EQ(window.InFlight(), 2);
}

TEST_F(MarkWindowTest, ABatchIsAnsweredTheSourcesLeadBeforeTheBrokerRunsDry)
{
    // Before any answer, and with one mark at a time, a batch waits for
    // its acknowledgement.
    Send();
    EXPECT_LT(window.AnswerInNs(now), 0);
    now += kCarryNs;
    window.Acknowledged(lastMid, now);
    EXPECT_EQ(window.AnswerInNs(now), 0);
    // The source hands its next values over 1 ms after each answer.
    CarryFromSource(2 * MqttMarkWindow::kOnTimeAcksPerStep, {kCarryNs});
    ASSERT_GE(window.Window(), 2);
    const qint64 answerIn = AnswerInAfterNextBatch();
    EXPECT_GT(answerIn, 0);
    EXPECT_LE(answerIn, kCarryNs - kMs);
    // A source that came back far later was not waiting for the answer:
    // the next batches are answered as early as before.
    now += kCarryNs;
    window.Acknowledged(lastMid, now);
    const int late = NextBatchFromSource(100 * kMs);
    now += kCarryNs;
    ASSERT_TRUE(window.Acknowledged(late, now));
    EXPECT_NEAR(AnswerInAfterNextBatch(), answerIn, kMs / 10);
}

TEST_F(MarkWindowTest, ABrokerWhosePaceVariesIsLetRunAheadFurther)
{
    CarryFromSource(4 * MqttMarkWindow::kOnTimeAcksPerStep, {kCarryNs});
    const qint64 steady = AnswerInAfterNextBatch();
    // The same mean pace, a chunk now quicker, now slower.
    window.Clear();
    now += kCarryNs;
    CarryFromSource(4 * MqttMarkWindow::kOnTimeAcksPerStep, {kCarryNs / 2, 3 * kCarryNs / 2});
    const qint64 varying = AnswerInAfterNextBatch();
    EXPECT_GE(varying, 0);
    EXPECT_LT(varying, steady);
}

TEST_F(MarkWindowTest, AnAnswerReadLateDoesNotMakeTheChunksBehindItLookQuick)
{
    Carry(3 * MqttMarkWindow::kOnTimeAcksPerStep, kCarryNs);
    ASSERT_EQ(window.Window(), MqttMarkWindow::kMostMarks);
    // Two chunks out; the broker answers them 3 and 6 ms on, but the
    // client, busy, reads the first answer only just before the second.
    const int first = Send();
    const int second = Send();
    ASSERT_TRUE(window.Acknowledged(first, now + 2 * kCarryNs - kMs / 2));
    ASSERT_TRUE(window.Acknowledged(second, now + 2 * kCarryNs));
    now += 2 * kCarryNs;
    // The broker's pace has not changed: its chunks are on time.
    Carry(MqttMarkWindow::kOnTimeAcksPerStep, kCarryNs);
    EXPECT_EQ(window.Window(), MqttMarkWindow::kMostMarks);
}

TEST_F(MarkWindowTest, AnAnswerCoversTheMarksBeforeItAndANewSessionStartsAgain)
{
    const int first = Send();
    EXPECT_FALSE(window.Acknowledged(first + 5, now));
    const int second = Send();
    EXPECT_TRUE(window.Acknowledged(second, now + kMs));
    EXPECT_EQ(window.InFlight(), 0);
    EXPECT_FALSE(window.Acknowledged(first, now + kMs));
    Carry(MqttMarkWindow::kOnTimeAcksPerStep, kCarryNs);
    Send();
    window.Clear();
    EXPECT_EQ(window.InFlight(), 0);
    EXPECT_EQ(window.Window(), 1);
    EXPECT_EQ(window.AnswerInNs(now), 0);
}

}  // namespace
