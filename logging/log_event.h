#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringView>

// The time at the head of each log line, as written and as read back.
inline constexpr QStringView kLogLineTimeFormat = u"yyyy-MM-dd HH:mm:ss.zzz";

// The kind of a log event; stored as a plain integer so that values outside
// the enumeration survive a round trip (they format as a bare head line).
enum class LogEventType : int {
    Error = 0,
    TagValueChanged = 1,
    ProtocolStatusChanged = 2,
};

// One event on its way through the log: built by LogManager on the caller's
// thread, redacted there, and formatted there into the writer's next batch.
struct LogEvent {
    LogEventType type = LogEventType::Error;
    QDateTime time;
    QString protocol;
    QString protocolType;
    QString message;
    QString code;
    QString details;
    QString tag;
    QString value;
    QString status;

    // The event as one log file line, without a line terminator.
    QString ToLine() const;
    // The same line appended to out, so that a reused buffer serves.
    void AppendLine(QString& out) const;
    // The line in two parts: the head (time, protocol, type and level) and
    // the rest, so that events alike in their head format it once.
    void AppendHead(QString& out) const;
    void AppendTail(QString& out) const;
};

// A tag and its new value, one of many logged together for one protocol.
struct LogTagValue {
    QString tag;
    QString value;
};

// Every member is relocatable, so queues of events grow by moving memory.
Q_DECLARE_TYPEINFO(LogEvent, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(LogEvent)

// "ERROR" for error events, "INFO" for everything else.
QString LevelForEvent(LogEventType type);
// Like the above, but a status event whose status is "error" (any case) is
// an error too.
QString LevelForEvent(const LogEvent& event);
// The size of text in UTF-8, counted without encoding it.
qsizetype Utf8Size(QStringView text);
