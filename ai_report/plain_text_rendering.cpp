#include "ai_report_document.h"

#include "json_reading.h"
#include "rendering_common.h"

#include <QJsonArray>

namespace AiReport {

QString RenderPlainText(const QJsonObject& document, const QString& message)
{
    const QJsonObject verdict = Json::Object(document.value(QLatin1String("verdict")));
    QString text = TextOf(document, "title") + QLatin1Char('\n');
    const QString periodLabel = TextOf(document, "periodLabel");
    if (!periodLabel.isEmpty())
        text += periodLabel + QLatin1Char('\n');
    text += QLatin1Char('\n');
    const QString trimmedMessage = message.trimmed();
    if (!trimmedMessage.isEmpty())
        text += trimmedMessage + QStringLiteral("\n\n");
    text += TextOf(verdict, "icon") + QLatin1Char(' ') + TextOf(verdict, "word").toUpper() + QStringLiteral("\n\n");
    text += TextOf(document, "sentence") + QStringLiteral("\n\n");
    text += TextOf(document, "action") + QStringLiteral("\n\n");
    const QString trust = TextOf(document, "trust");
    if (!trust.isEmpty())
        text += trust + QStringLiteral("\n\n");
    const QString timelineText = TextOf(document, "timelineText");
    if (!timelineText.isEmpty())
        text += Caption(document, "timeline") + QStringLiteral(": ") + timelineText + QStringLiteral("\n\n");

    const QJsonArray cards = Json::Array(document.value(QLatin1String("cards")));
    if (!cards.isEmpty()) {
        text += Caption(document, "whatHappened") + QStringLiteral(":\n");
        for (const QJsonValue& entry : cards) {
            const QJsonObject card = Json::Object(entry);
            text += TextOf(card, "icon") + QLatin1Char(' ') + CardHeading(card) + QLatin1Char('\n');
            for (const QString& line : StringList(card.value(QLatin1String("lines"))))
                text += QStringLiteral("   ") + line + QLatin1Char('\n');
            const QString others = OtherSignalsText(card);
            if (!others.isEmpty())
                text += QStringLiteral("   ") + Caption(document, "movedWith") + QStringLiteral(": ") + others + QLatin1Char('\n');
            text += QLatin1Char('\n');
        }
    }
    const QString comparison = TextOf(document, "comparison");
    if (!comparison.isEmpty())
        text += Caption(document, "comparison") + QStringLiteral(": ") + comparison + QStringLiteral("\n\n");
    const QString spikes = TextOf(document, "spikes");
    if (!spikes.isEmpty())
        text += spikes + QStringLiteral("\n\n");
    const QString explanations = TextOf(document, "explanations");
    if (!explanations.isEmpty())
        text += Caption(document, "explanations") + QStringLiteral(":\n") + explanations + QStringLiteral("\n\n");

    text += QString(60, QLatin1Char('-')) + QLatin1Char('\n') + Caption(document, "engineering").toUpper() + QLatin1Char('\n');
    const QString attached = AttachedLine(document);
    if (!attached.isEmpty())
        text += attached + QLatin1Char('\n');
    for (const QJsonValue& entry : Json::Array(document.value(QLatin1String("detail")))) {
        const QJsonObject section = Json::Object(entry);
        text += QLatin1Char('\n') + TextOf(section, "heading") + QStringLiteral(":\n");
        for (const QString& paragraph : StringList(section.value(QLatin1String("paragraphs"))))
            text += QStringLiteral("  ") + paragraph + QLatin1Char('\n');
        if (!section.contains(QLatin1String("table")))
            continue;
        const QJsonObject table = Json::Object(section.value(QLatin1String("table")));
        const QStringList columns = StringList(table.value(QLatin1String("columns")));
        for (const QJsonValue& row : Json::Array(table.value(QLatin1String("rows")))) {
            const QStringList cells = StringList(row);
            QStringList pairs;
            for (qsizetype k = 0; k < std::min(cells.size(), columns.size()); ++k)
                pairs.append(columns.at(k) + QStringLiteral(": ") + cells.at(k));
            text += QStringLiteral("  - ") + pairs.join(QStringLiteral("; ")) + QLatin1Char('\n');
        }
    }
    text += QLatin1Char('\n') + TextOf(document, "footer") + QLatin1Char('\n');
    return text.replace(QLatin1Char('|'), QLatin1Char('/')).trimmed();
}

}  // namespace AiReport
