#include "sql_ai_report_settings.h"

namespace SqlAiReportSettings {

QDateTime ParseUtcTimestamp(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

QString UtcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace SqlAiReportSettings
