#include "llm_numbers.h"

#include <QRegularExpression>

namespace AiReport {

QSet<QString> NumbersIn(const QString& text, const QLocale& locale)
{
    const QString group = QRegularExpression::escape(locale.groupSeparator());
    const QString decimal = QRegularExpression::escape(locale.decimalPoint());
    const QRegularExpression pattern(
        QStringLiteral("\\d+(?:%1\\d{3}(?!\\d))*(?:%2\\d+)?").arg(group, decimal));
    QSet<QString> numbers;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        QString number = matches.next().captured(0);
        number.remove(locale.groupSeparator());
        number.replace(locale.decimalPoint(), QStringLiteral("."));
        numbers.insert(number);
    }
    return numbers;
}

}  // namespace AiReport
