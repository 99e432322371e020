#include "audit_record.h"

namespace ipc {

namespace {

constexpr qsizetype kLongestAuditedText = 128;

QString Escaped(const QString& text)
{
    QString safe;
    const QString cut = text.left(kLongestAuditedText);
    for (QChar c : cut) {
        if (c == u'\\')
            safe += QStringLiteral("\\\\");
        else if (c == u'\n')
            safe += QStringLiteral("\\n");
        else if (c == u'\r')
            safe += QStringLiteral("\\r");
        else if (c == u'\t')
            safe += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            safe += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    if (text.size() > kLongestAuditedText)
        safe += QStringLiteral("…");
    return safe;
}

}  // namespace

QString AuditLine(const AuditRecord& record)
{
    // One substitution pass, so a "%1" inside the caller's text stays text.
    return QStringLiteral("audit: %1 %2 by %3 (pid %4, uid %5) request %6")
        .arg(Escaped(record.method), Escaped(record.outcome), Escaped(record.role),
             QString::number(record.pid), QString::number(record.uid), Escaped(record.requestId));
}

}  // namespace ipc
