#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace runtime {

struct ShutdownStepResult {
    QString name;
    bool ok = false;
    qint64 elapsed = 0;  // ms
    QString detail;
};

struct ShutdownReport {
    QList<ShutdownStepResult> steps;  // in the order run
    qint64 elapsed = 0;               // ms for the whole run
    bool deadlineExceeded = false;

    // Every step reached its goal within the deadline.
    bool Graceful() const;
};

// Runs named steps in order under one deadline. A failed or late step never
// stops the sequence: every step runs, after the deadline with a budget of 0.
class ShutdownCoordinator {
public:
    struct StepOutcome {
        bool ok = true;
        QString detail;
    };
    using Step = std::function<StepOutcome(std::chrono::milliseconds remaining)>;
    using Progress = std::function<void(const QString& step, int index, int count)>;

    struct NamedStep {
        QString name;
        Step run;
    };

    // A step without a function is not added.
    void AddStep(QString name, Step run);
    ShutdownReport Run(std::chrono::milliseconds deadline, const Progress& progress = {}) const;

private:
    QList<NamedStep> steps;
};

}  // namespace runtime
