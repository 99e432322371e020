#include "shutdown_coordinator.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using runtime::ShutdownCoordinator;
using runtime::ShutdownReport;

TEST(ShutdownCoordinatorTest, RunsEveryStepInOrderWithTheRemainingBudgetAndRecordsOutcomes)
{
    ShutdownCoordinator coordinator;
    QList<qint64> budgets;
    QStringList progress;
    coordinator.AddStep("first", [&](std::chrono::milliseconds budget) {
        budgets << budget.count();
        QThread::msleep(60);
        return ShutdownCoordinator::StepOutcome{true, "done"};
    });
    coordinator.AddStep("empty", {});
    coordinator.AddStep("second", [&](std::chrono::milliseconds budget) {
        budgets << budget.count();
        return ShutdownCoordinator::StepOutcome{false, "broke"};
    });
    coordinator.AddStep("third", [&](std::chrono::milliseconds budget) {
        budgets << budget.count();
        return ShutdownCoordinator::StepOutcome{};
    });
    const ShutdownReport report =
        coordinator.Run(1000ms, [&](const QString& name, int index, int count) {
            progress << QStringLiteral("%1 %2/%3").arg(name).arg(index).arg(count);
        });

    EXPECT_EQ(progress, QStringList({"first 0/3", "second 1/3", "third 2/3"}));
    ASSERT_EQ(report.steps.size(), 3);
    EXPECT_EQ(report.steps[0].name, "first");
    EXPECT_TRUE(report.steps[0].ok);
    EXPECT_EQ(report.steps[0].detail, "done");
    EXPECT_GE(report.steps[0].elapsed, 60);
    EXPECT_FALSE(report.steps[1].ok);
    EXPECT_EQ(report.steps[1].detail, "broke");
    EXPECT_TRUE(report.steps[2].ok);
    EXPECT_LE(budgets[0], 1000);
    EXPECT_GT(budgets[0], 0);
    EXPECT_GE(budgets[0] - budgets[1], 60);  // the first step's time is spent
    EXPECT_GE(report.elapsed, 60);
    EXPECT_FALSE(report.deadlineExceeded);
    EXPECT_FALSE(report.Graceful());  // one step failed
}

TEST(ShutdownCoordinatorTest, StepsPastTheDeadlineStillRunWithNoBudget)
{
    ShutdownCoordinator coordinator;
    QList<qint64> budgets;
    for (int i = 0; i < 3; ++i) {
        coordinator.AddStep(QString::number(i), [&](std::chrono::milliseconds budget) {
            budgets << budget.count();
            QThread::msleep(5);
            return ShutdownCoordinator::StepOutcome{};
        });
    }
    const ShutdownReport report = coordinator.Run(0ms);
    EXPECT_EQ(budgets, QList<qint64>({0, 0, 0}));
    EXPECT_EQ(report.steps.size(), 3);
    EXPECT_TRUE(report.deadlineExceeded);
    EXPECT_FALSE(report.Graceful());
}

TEST(ShutdownCoordinatorTest, ReportWithoutStepsIsGraceful)
{
    EXPECT_TRUE(ShutdownReport().Graceful());
    const ShutdownReport report = ShutdownCoordinator().Run(10ms);
    EXPECT_TRUE(report.steps.isEmpty());
    EXPECT_TRUE(report.Graceful());
}
