#include "ai_report_document.h"

#include "json_reading.h"
#include "rendering_common.h"

#include <QJsonArray>

namespace AiReport {

namespace {

// A bar or a line break would end a pipe-table cell early.
QString TableCell(QString text)
{
    return text.replace(QLatin1Char('|'), QStringLiteral("\\|")).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString TableLine(const QStringList& cells)
{
    QStringList safe;
    for (const QString& cell : cells)
        safe.append(TableCell(cell));
    return QStringLiteral("| ") + safe.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

QString Table(const QJsonObject& table)
{
    const QStringList columns = StringList(table.value(QLatin1String("columns")));
    QString markdown = QLatin1Char('\n') + TableLine(columns) + QStringLiteral("\n|")
                       + QStringLiteral(" --- |").repeated(columns.size()) + QLatin1Char('\n');
    for (const QJsonValue& row : Json::Array(table.value(QLatin1String("rows"))))
        markdown += TableLine(StringList(row)) + QLatin1Char('\n');
    return markdown;
}

}  // namespace

QString RenderMarkdown(const QJsonObject& document)
{
    const QJsonObject verdict = Json::Object(document.value(QLatin1String("verdict")));
    QString markdown = QStringLiteral("# ") + TextOf(document, "title") + QStringLiteral("\n\n");
    const QString periodLabel = TextOf(document, "periodLabel");
    if (!periodLabel.isEmpty())
        markdown += QLatin1Char('_') + periodLabel + QStringLiteral("_\n\n");
    markdown += QStringLiteral("**") + TextOf(verdict, "icon") + QLatin1Char(' ') + TextOf(verdict, "word")
                + QStringLiteral("**\n\n") + TextOf(document, "sentence") + QStringLiteral("\n\n")
                + TextOf(document, "action") + QStringLiteral("\n\n") + TextOf(document, "trust") + QStringLiteral("\n\n");
    const QString timelineText = TextOf(document, "timelineText");
    if (!timelineText.isEmpty())
        markdown += QStringLiteral("## ") + Caption(document, "timeline") + QStringLiteral("\n\n") + timelineText
                    + QStringLiteral("\n\n");

    const QJsonArray cards = Json::Array(document.value(QLatin1String("cards")));
    if (!cards.isEmpty()) {
        markdown += QStringLiteral("## ") + Caption(document, "whatHappened") + QStringLiteral("\n\n");
        for (const QJsonValue& entry : cards) {
            const QJsonObject card = Json::Object(entry);
            markdown += QStringLiteral("### ") + TextOf(card, "icon") + QLatin1Char(' ') + CardHeading(card)
                        + QStringLiteral("\n\n");
            for (const QString& line : StringList(card.value(QLatin1String("lines"))))
                markdown += QStringLiteral("- ") + line + QLatin1Char('\n');
            const QString others = OtherSignalsText(card);
            if (!others.isEmpty())
                markdown += QStringLiteral("- ") + Caption(document, "movedWith") + QStringLiteral(": ") + others
                            + QLatin1Char('\n');
            markdown += QLatin1Char('\n');
        }
    }
    const QString comparison = TextOf(document, "comparison");
    if (!comparison.isEmpty())
        markdown += QStringLiteral("## ") + Caption(document, "comparison") + QStringLiteral("\n\n") + comparison
                    + QStringLiteral("\n\n");
    const QString spikes = TextOf(document, "spikes");
    if (!spikes.isEmpty())
        markdown += spikes + QStringLiteral("\n\n");
    const QString explanations = TextOf(document, "explanations");
    if (!explanations.isEmpty())
        markdown += QStringLiteral("## ") + Caption(document, "explanations") + QStringLiteral("\n\n") + explanations
                    + QStringLiteral("\n\n");

    markdown += QStringLiteral("---\n\n## ") + Caption(document, "engineering") + QStringLiteral("\n\n");
    for (const QJsonValue& entry : Json::Array(document.value(QLatin1String("detail")))) {
        const QJsonObject section = Json::Object(entry);
        markdown += QStringLiteral("### ") + TextOf(section, "heading") + QStringLiteral("\n\n");
        for (const QString& paragraph : StringList(section.value(QLatin1String("paragraphs"))))
            markdown += QStringLiteral("- ") + paragraph + QLatin1Char('\n');
        if (section.contains(QLatin1String("table")))
            markdown += Table(Json::Object(section.value(QLatin1String("table"))));
        markdown += QLatin1Char('\n');
    }
    markdown += QLatin1Char('_') + TextOf(document, "footer") + QStringLiteral("_\n");
    return markdown;
}

}  // namespace AiReport
