// The e-mail step of a report cycle.
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"

QString SqlAiReportRunner::ReportSubject() const
{
    const QString active = protocolData.customData.value(SqlAiReportSettings::kActiveName).toString().trimmed();
    if (active.isEmpty())
        return QStringLiteral("AI Report - %1").arg(protocolData.name);
    return QStringLiteral("AI Report - %1 (%2)").arg(active, protocolData.name);
}

EmailSender::Message SqlAiReportRunner::PlainReportMessage(const QString& text) const
{
    const QString extra = protocolData.customData.value(SqlAiReportSettings::kMessageExtra).toString().trimmed();
    EmailSender::Message message;
    message.subject = ReportSubject();
    message.plainText = extra.isEmpty() ? text.trimmed() : extra + QStringLiteral("\n\n") + text.trimmed();
    return message;
}

void SqlAiReportRunner::SendCycleEmail(const EmailSender::Message&, QMap<QString, QVariant> updates,
                                       const QString& now_text)
{
    // No SMTP client in this build: every report takes the failed-delivery
    // path, so the report counts as run and the error is recorded.
    const QString error = QStringLiteral("E-mail delivery is not available in this build.");
    updates.insert(SqlAiReportSettings::kLastEmailUtc, now_text);
    updates.insert(SqlAiReportSettings::kLastEmailError, error);
    ApplyCustomDataUpdates(updates);
    SetError(QStringLiteral("Report e-mail send failed. %1").arg(error));
}
