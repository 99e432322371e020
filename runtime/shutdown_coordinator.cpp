#include "shutdown_coordinator.h"

#include <QElapsedTimer>

#include <algorithm>

namespace runtime {

bool ShutdownReport::Graceful() const
{
    if (deadlineExceeded)
        return false;
    return std::all_of(steps.cbegin(), steps.cend(), [](const ShutdownStepResult& step) { return step.ok; });
}

void ShutdownCoordinator::AddStep(QString name, Step run)
{
    if (!run)
        return;
    steps.append({std::move(name), std::move(run)});
}

ShutdownReport ShutdownCoordinator::Run(std::chrono::milliseconds deadline, const Progress& progress) const
{
    QElapsedTimer clock;
    clock.start();
    ShutdownReport report;
    const int count = static_cast<int>(steps.size());
    for (int index = 0; index < count; ++index) {
        const NamedStep& step = steps.at(index);
        if (progress)
            progress(step.name, index, count);
        const auto remaining = std::max(deadline - std::chrono::milliseconds(clock.elapsed()),
                                        std::chrono::milliseconds(0));
        const qint64 started = clock.elapsed();
        const StepOutcome outcome = step.run(remaining);
        report.steps.append({step.name, outcome.ok, clock.elapsed() - started, outcome.detail});
    }
    report.elapsed = clock.elapsed();
    report.deadlineExceeded = report.elapsed > deadline.count();
    return report;
}

}  // namespace runtime
