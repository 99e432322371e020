#include "system_log.h"

#include "repeat_limiter.h"

#include <QByteArray>

#include <cstdio>

namespace SystemLog {
namespace {

// systemd's journal reads a service's standard error and takes the "<N>"
// prefix of each line as its syslog priority.
class JournaldStderrSink : public Sink {
public:
    explicit JournaldStderrSink(const QString& identifier) : identifier_(identifier) {}

    void Write(Severity severity, const QString& subject, const QString& message) override
    {
        const QString text = QStringLiteral("%1: %2").arg(subject, message);
        const QByteArray line = FormatJournaldLine(severity, identifier_, text).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    }

private:
    const QString identifier_;
};

class RepeatLimitedSink : public Sink {
public:
    RepeatLimitedSink(std::unique_ptr<Sink> inner, RepeatLimiter::Clock clock)
        : inner_(std::move(inner)), limiter_(std::move(clock)) {}

    void Write(Severity severity, const QString& subject, const QString& message) override
    {
        const QString key = QString::number(static_cast<int>(severity)) + QLatin1Char('\x1f') + subject +
                            QLatin1Char('\x1f') + message;
        const RepeatLimiter::Verdict verdict = limiter_.Check(key);
        if (!verdict.show)
            return;
        if (verdict.suppressed == 0)
            inner_->Write(severity, subject, message);
        else
            inner_->Write(severity, subject,
                          QStringLiteral("%1 [%2 identical lines suppressed]").arg(message).arg(verdict.suppressed));
    }

private:
    const std::unique_ptr<Sink> inner_;
    RepeatLimiter limiter_;
};

int SyslogPriority(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return 3;
    case Severity::Warning:
        return 4;
    case Severity::Info:
        break;
    }
    return 6;
}

}  // namespace

std::unique_ptr<Sink> CreatePlatformSink(const QString& identifier)
{
    return LimitRepeats(std::make_unique<JournaldStderrSink>(identifier));
}

std::unique_ptr<Sink> LimitRepeats(std::unique_ptr<Sink> inner, std::function<qint64()> clock)
{
    return std::make_unique<RepeatLimitedSink>(std::move(inner), std::move(clock));
}

QString FormatJournaldLine(Severity severity, const QString& identifier, const QString& message)
{
    QString flat = message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("<%1>%2: %3").arg(QString::number(SyslogPriority(severity)), identifier, flat);
}

}  // namespace SystemLog
