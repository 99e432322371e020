#include "repeat_limiter.h"
#include "system_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    qint64 atMs;
    bool shown;
    int suppressed;  // reported with a shown line
};

// One key through a burst and a slow trickle: the windows double from
// 100 ms, and what was held back is counted on the next line shown.
TEST(RepeatLimiter, WindowsDoubleAndHeldBackLinesAreCounted) {
    qint64 now = 0;
    RepeatLimiter limiter([&now] { return now; });
    const std::vector<Step> steps = {
        {0, true, 0},       // first line always shows; window 100
        {10, false, 0},     {50, false, 0},
        {100, true, 2},     // window 200
        {250, false, 0},
        {300, true, 1},     // window 400
        {699, false, 0},
        {700, true, 1},     // window 800
        {1500, true, 0},    // window 1600
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMs);
        now = step.atMs;
        const RepeatLimiter::Verdict verdict = limiter.Check(QStringLiteral("socket error"));
        EXPECT_EQ(verdict.show, step.shown);
        if (step.shown)
            EXPECT_EQ(verdict.suppressed, step.suppressed);
    }
}

TEST(RepeatLimiter, WindowStopsAtItsLongestAndAQuietKeyStartsAfresh) {
    qint64 now = 0;
    RepeatLimiter limiter([&now] { return now; });
    ASSERT_TRUE(limiter.Check("k").show);
    // Shown every time the window has passed: 100, 200, ... capped at 30 s.
    qint64 window = RepeatLimiter::kFirstWindowMs;
    for (int i = 0; i < 12; ++i) {
        now += window;
        ASSERT_TRUE(limiter.Check("k").show);
        window = std::min(window * 2, RepeatLimiter::kLongestWindowMs);
    }
    EXPECT_EQ(window, RepeatLimiter::kLongestWindowMs);
    EXPECT_FALSE(limiter.Check("k").show);
    now += 2 * RepeatLimiter::kLongestWindowMs;
    EXPECT_TRUE(limiter.Check("k").show);
    now += RepeatLimiter::kFirstWindowMs;  // the window is back to its first size
    EXPECT_TRUE(limiter.Check("k").show);
}

TEST(RepeatLimiter, DifferentKeysNeverHoldEachOtherBackAndTheTableIsBounded) {
    qint64 now = 0;
    RepeatLimiter limiter([&now] { return now; });
    for (int i = 0; i < 3 * RepeatLimiter::kMostKeys; ++i)
        ASSERT_TRUE(limiter.Check(QString::number(i)).show);
    // The earliest keys were forgotten to make room, so they show again.
    EXPECT_TRUE(limiter.Check(QStringLiteral("0")).show);
}

class Recording : public SystemLog::Sink {
public:
    explicit Recording(std::vector<QString>* lines) : lines_(lines) {}
    void Write(SystemLog::Severity, const QString& subject, const QString& message) override {
        lines_->push_back(subject + ": " + message);
    }

private:
    std::vector<QString>* lines_;
};

TEST(RepeatLimitedSink, AFloodOfOneErrorBecomesAFewLinesAndOthersPassThrough) {
    qint64 now = 0;
    std::vector<QString> lines;
    auto sink = SystemLog::LimitRepeats(std::make_unique<Recording>(&lines), [&now] { return now; });
    for (int i = 0; i < 1000; ++i) {
        now = i;  // 1,000 identical errors in one second
        sink->Write(SystemLog::Severity::Error, "Line", "Socket error (Connection refused)");
        if (i == 500)
            sink->Write(SystemLog::Severity::Error, "Other", "Socket error (Connection refused)");
    }
    const std::vector<QString> expected = {
        "Line: Socket error (Connection refused)",
        "Line: Socket error (Connection refused) [99 identical lines suppressed]",
        "Line: Socket error (Connection refused) [199 identical lines suppressed]",
        "Line: Socket error (Connection refused) [399 identical lines suppressed]",
        "Other: Socket error (Connection refused)",
    };
    std::vector<QString> sorted = lines;
    std::stable_partition(sorted.begin(), sorted.end(), [](const QString& l) { return l.startsWith("Line"); });
    EXPECT_EQ(sorted, expected);
}

}  // namespace
