#pragma once

#include <QString>

#include <functional>
#include <memory>

// The operating-system log that errors and status lines are mirrored to.
namespace SystemLog {

enum class Severity : int {
    Info = 0,
    Warning = 1,
    Error = 2,
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(Severity severity, const QString& subject, const QString& message) = 0;
};

// The sink of this platform: on Linux, journald-style lines on standard
// error, which the service manager's journal collects.
std::unique_ptr<Sink> CreatePlatformSink(const QString& identifier);

// Passes lines on to inner, holding back identical ones that repeat within a
// growing window (see RepeatLimiter); the next line shown says how many were
// held back. clock gives monotonic milliseconds; empty for the real one.
std::unique_ptr<Sink> LimitRepeats(std::unique_ptr<Sink> inner, std::function<qint64()> clock = {});

// "<priority>identifier: message" with line breaks flattened to spaces;
// priority 3 for errors, 4 for warnings, 6 otherwise.
QString FormatJournaldLine(Severity severity, const QString& identifier, const QString& message);

}  // namespace SystemLog
