// The e-mail step of a report cycle.
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"

#include <QRegularExpression>

using namespace SqlAiReportSettings;

QString SqlAiReportRunner::ReportSubject() const
{
    const QString active = protocolData.customData.value(kActiveName).toString().trimmed();
    if (active.isEmpty())
        return QStringLiteral("AI Report - %1").arg(protocolData.name);
    return QStringLiteral("AI Report - %1 (%2)").arg(active, protocolData.name);
}

EmailSender::Message SqlAiReportRunner::PlainReportMessage(const QString& text) const
{
    const QString extra = protocolData.customData.value(kMessageExtra).toString().trimmed();
    EmailSender::Message message;
    message.subject = ReportSubject();
    message.plainText = extra.isEmpty() ? text.trimmed() : extra + QStringLiteral("\n\n") + text.trimmed();
    return message;
}

QStringList SqlAiReportRunner::ParseRecipients(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[;,\n]"));
    QStringList recipients;
    for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
        const QString address = piece.trimmed();
        if (!address.isEmpty() && !recipients.contains(address))
            recipients << address;
    }
    return recipients;
}

bool SqlAiReportRunner::ResolveSmtpServer(const QMap<QString, QVariant>& custom_data, QString& host, int& port)
{
    host = custom_data.value(kSmtpHost).toString().trimmed();
    port = custom_data.contains(kSmtpPort) ? custom_data.value(kSmtpPort).toInt() : 587;
    if (host.isEmpty()) {
        const QString server = custom_data.value(kSmtp).toString().trimmed();
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == server.size() - 1) {
            host = server;
        } else {
            host = server.left(colon).trimmed();
            bool numeric = false;
            const int parsed = server.mid(colon + 1).trimmed().toInt(&numeric, 10);
            if (numeric)
                port = parsed;
        }
    }
    if (port <= 0 || port > 65535)
        port = 587;
    return !host.isEmpty();
}

bool SqlAiReportRunner::SendReportEmail(const EmailSender::Message& message, QString& error) const
{
    error.clear();
    const QMap<QString, QVariant> data = protocolData.customData;
    EmailSender::Settings settings;
    settings.sender = data.value(kEmail).toString().trimmed();
    settings.recipients = ParseRecipients(data.value(kRecipientEmails).toString());
    if (settings.sender.isEmpty() || settings.recipients.isEmpty()) {
        LogStep(QStringLiteral("E-mail step skipped (missing sender or recipients)."));
        return true;
    }
    LogStep(QStringLiteral("Sending report e-mail from '%1' to %2 recipient(s).")
                .arg(settings.sender)
                .arg(settings.recipients.size()));
    if (!ResolveSmtpServer(data, settings.host, settings.port)) {
        error = QStringLiteral("SMTP host is empty for report e-mail delivery.");
        return false;
    }
    settings.user = settings.sender;
    settings.password = data.value(kEmailPassword).toString();
    return EmailSender().Send(settings, message, error);
}

bool SqlAiReportRunner::SendReportEmail(const QString& report, QString& error) const
{
    return SendReportEmail(PlainReportMessage(report), error);
}

void SqlAiReportRunner::SendCycleEmail(const EmailSender::Message& message, QMap<QString, QVariant> updates,
                                       const QString& now_text)
{
    // A cycle whose protocol was removed meanwhile mails nobody.
    if (IsCancelled())
        return SetError(QStringLiteral("Report e-mail not sent: the report runner was stopped."));
    QString error;
    const bool sent = SendReportEmail(message, error);
    updates.insert(kLastEmailUtc, now_text);
    updates.insert(kLastEmailError, sent ? QString() : error);
    if (!sent) {
        ApplyCustomDataUpdates(updates);
        SetError(QStringLiteral("Report e-mail send failed. %1").arg(error));
        return;
    }
    LogStep(QStringLiteral("Report e-mail step completed successfully."));
    updates.insert(kLastError, QString());
    ApplyCustomDataUpdates(updates);
    LogStep(QStringLiteral("Runner cycle completed successfully."));
}
