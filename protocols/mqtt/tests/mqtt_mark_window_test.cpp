// The window of marks out toward the broker, on a clock the test turns.
#include "mqtt_mark_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <utility>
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
    // leadNs later.
    void NextBatchArrives(qint64 leadNs = kMs)
    {
        window.Answered(now);
        now += leadNs;
        window.BatchArrived();
    }
    // Such a batch, and the mark sent behind it; gives the mark's id.
    int NextBatchFromSource(qint64 leadNs = kMs)
    {
        NextBatchArrives(leadNs);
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

    // A saturated broker that takes takes() for each chunk, fed by a
    // source that hands its next values over 1 ms after each answer: the
    // share of the broker's time left with nothing to carry, and how long
    // the values of a chunk stayed in the broker, at most and on the mean.
    struct Saturated {
        double dryShare = 0;
        qint64 longestStayNs = 0;
        qint64 meanStayNs = 0;
    };
    Saturated Saturate(int chunks, const std::function<qint64()>& takes)
    {
        // Each mark out, and when the broker is done with its chunk.
        std::deque<std::pair<int, qint64>> out;
        const auto acknowledgeUpTo = [&](qint64 untilNs) {
            while (!out.empty() && out.front().second <= untilNs) {
                EXPECT_TRUE(window.Acknowledged(out.front().first, out.front().second));
                out.pop_front();
            }
        };
        const auto nextAcknowledgement = [&] { return out.front().second; };
        const int settled = chunks / 4;
        qint64 brokerDoneNs = now;
        qint64 fromNs = 0;
        qint64 dryNs = 0;
        qint64 stayedNs = 0;
        Saturated result;
        for (int i = 0; i < chunks; ++i) {
            acknowledgeUpTo(now);
            // What the window holds back waits here for an acknowledgement.
            while (!window.MaySend(now)) {
                now = nextAcknowledgement();
                acknowledgeUpTo(now);
            }
            const qint64 idleNs = std::max<qint64>(0, now - brokerDoneNs);
            brokerDoneNs = std::max(now, brokerDoneNs) + takes();
            if (i == settled)
                fromNs = now;
            if (i >= settled) {
                dryNs += idleNs;
                stayedNs += brokerDoneNs - now;
                result.longestStayNs = std::max(result.longestStayNs, brokerDoneNs - now);
            }
            Send();
            out.push_back({lastMid, brokerDoneNs});
            for (;;) {
                const qint64 answerIn = window.AnswerInNs(now);
                if (answerIn >= 0 && (out.empty() || now + answerIn <= nextAcknowledgement())) {
                    now += answerIn;
                    break;
                }
                now = nextAcknowledgement();
                acknowledgeUpTo(now);
            }
            NextBatchArrives();
        }
        result.dryShare = double(dryNs) / double(std::max(now, brokerDoneNs) - fromNs);
        result.meanStayNs = stayedNs / (chunks - settled);
        return result;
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

TEST_F(MarkWindowTest, ABrokerWhosePaceVariesIsSeldomLeftDryAndHoldsNoValueLong)
{
    // Each chunk takes the broker between 0.6 and 1.4 times its mean.
    std::mt19937 random(71);
    std::uniform_int_distribution<qint64> takes(6 * kCarryNs / 10, 14 * kCarryNs / 10);
    const Saturated saturated = Saturate(2000, [&] { return takes(random); });
    // The mean alone left it dry after every chunk quicker than the mean,
    // 7 % of the time.
    EXPECT_LT(saturated.dryShare, 0.03);
    // A chunk's values stay in the broker, on the mean, less than 1.6 times
    // what carrying them takes, and never longer than the most chunks the
    // window lets out take.
    EXPECT_LT(saturated.meanStayNs, 16 * kCarryNs / 10);
    EXPECT_LT(saturated.longestStayNs, MqttMarkWindow::kMostMarks * kCarryNs);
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
