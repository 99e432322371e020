// The language-model step of a report cycle.
#include "sql_ai_report_runner.h"

#include <QRegularExpression>

bool SqlAiReportRunner::RequestLlmReport(const QString&, const QString&, bool, QString& answer, QString& raw_response,
                                         QString& error) const
{
    answer.clear();
    raw_response.clear();
    error = QStringLiteral("Language-model requests are not available in this build.");
    return false;
}

QString SqlAiReportRunner::SanitizeExecutiveAlert(const QString& text)
{
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cleaned.remove(QStringLiteral("```"));
    cleaned.remove(QStringLiteral("**"));
    cleaned.remove(QLatin1Char('`'));
    cleaned.replace(QLatin1Char('|'), QLatin1Char(' '));
    QStringList lines = cleaned.split(QLatin1Char('\n'));
    static const QRegularExpression leadingHashes(QStringLiteral("^#+"));
    for (QString& line : lines) {
        if (line.trimmed().startsWith(QLatin1Char('#')))
            line = line.trimmed().remove(leadingHashes).trimmed();
        if (line.trimmed().startsWith(QStringLiteral("* ")))
            line.remove(line.indexOf(QStringLiteral("* ")), 2);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}
