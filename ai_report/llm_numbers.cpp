#include "llm_numbers.h"

#include <QRegularExpression>

namespace AiReport {

QSet<QString> NumbersIn(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\d+(?:[.,]\\d+)?"));
    QSet<QString> numbers;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext())
        numbers.insert(matches.next().captured(0).replace(QLatin1Char(','), QLatin1Char('.')));
    return numbers;
}

}  // namespace AiReport
