#include "ai_report_document.h"

#include "html_style.h"
#include "json_reading.h"
#include "rendering_common.h"

#include <QJsonArray>

namespace AiReport {

using namespace HtmlStyle;

namespace {

QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString Div(const QString& style, const QString& escapedContent)
{
    return QStringLiteral("<div style=\"%1\">").arg(style) + escapedContent + QStringLiteral("</div>");
}

QString MutedDiv(const QString& styleBeforeColor, const QString& styleAfterColor, const QString& escapedContent)
{
    return QStringLiteral("<div class=\"muted\" style=\"") + styleBeforeColor + MutedColor + styleAfterColor
           + QStringLiteral("\">") + escapedContent + QStringLiteral("</div>");
}

QString CardBox(const QJsonObject& card, const QJsonObject& document, const QSet<QString>& attachedChartIds)
{
    // Colours and chart ids come from the builder; escaping leaves them as they are.
    QString content = QStringLiteral("<div style=\"font-size:16px;font-weight:bold;margin:0 0 6px;\"><span style=\"color:")
                      + Escaped(TextOf(card, "color")) + QStringLiteral(";\">") + Escaped(TextOf(card, "icon"))
                      + QStringLiteral("</span> ") + Escaped(CardHeading(card)) + QStringLiteral("</div>");
    for (const QString& line : StringList(card.value(QLatin1String("lines"))))
        content += Div(QStringLiteral("margin:0 0 4px;"), Escaped(line));
    const QString chartId = TextOf(card, "chartId");
    if (!chartId.isEmpty() && attachedChartIds.contains(chartId)) {
        const QString caption = Escaped(TextOf(card, "chartCaption"));
        content += QStringLiteral("<img src=\"cid:") + Escaped(chartId) + QStringLiteral("\" width=\"560\" alt=\"") + caption
                   + QStringLiteral("\" style=\"display:block;width:100%;max-width:560px;height:auto;border:0;margin:8px "
                                    "0 4px;\">")
                   + MutedDiv(QStringLiteral("font-size:12px;color:"), QStringLiteral(";"), caption);
    }
    const QString others = OtherSignalsText(card);
    if (!others.isEmpty()) {
        content += QStringLiteral("<div style=\"font-size:13px;margin:10px 0 0;\"><span class=\"muted\" style=\"color:")
                   + MutedColor + QStringLiteral(";\">") + Escaped(Caption(document, "movedWith"))
                   + QStringLiteral(":</span> ") + Escaped(others) + QStringLiteral("</div>");
    }
    return Box(content);
}

QString CombinedBox(const QJsonObject& document)
{
    QString content;
    const QString comparison = TextOf(document, "comparison");
    if (!comparison.isEmpty()) {
        content += Div(QStringLiteral("font-weight:bold;margin:0 0 4px;"), Escaped(Caption(document, "comparison")))
                   + Div(QStringLiteral("margin:0 0 10px;"), Escaped(comparison));
    }
    const QString spikes = TextOf(document, "spikes");
    if (!spikes.isEmpty())
        content += Div(QStringLiteral("margin:0 0 10px;"), Escaped(spikes));
    const QString explanations = TextOf(document, "explanations");
    if (!explanations.isEmpty()) {
        content += Div(QStringLiteral("font-weight:bold;margin:0 0 4px;"), Escaped(Caption(document, "explanations")))
                   + QStringLiteral("<div>") + Escaped(explanations) + QStringLiteral("</div>");
    }
    return content.isEmpty() ? QString() : Box(content);
}

// Large tables are collected as pieces and joined once, so the page grows
// in linear time.
QString DetailSection(const QJsonObject& section)
{
    QStringList html{Div(QStringLiteral("font-size:15px;font-weight:bold;margin:14px 0 6px;"),
                         Escaped(TextOf(section, "heading")))};
    for (const QString& paragraph : StringList(section.value(QLatin1String("paragraphs"))))
        html << Div(QStringLiteral("font-size:13px;margin:0 0 3px;"), Escaped(paragraph));
    if (!section.contains(QLatin1String("table")))
        return html.join(QString());
    const QJsonObject table = Json::Object(section.value(QLatin1String("table")));
    html << QStringLiteral("<div style=\"overflow-x:auto;\"><table cellpadding=\"4\" cellspacing=\"0\" "
                           "style=\"border-collapse:collapse;font-size:12px;width:100%;\"><tr>");
    for (const QString& column : StringList(table.value(QLatin1String("columns"))))
        html << QStringLiteral("<th align=\"left\" style=\"border-bottom:1px solid #d1d9e0;\">") << Escaped(column)
             << QStringLiteral("</th>");
    html << QStringLiteral("</tr>");
    for (const QJsonValue& row : Json::Array(table.value(QLatin1String("rows")))) {
        html << QStringLiteral("<tr>");
        for (const QString& cell : StringList(row))
            html << QStringLiteral("<td valign=\"top\" style=\"border-bottom:1px solid #eef1f4;\">") << Escaped(cell)
                 << QStringLiteral("</td>");
        html << QStringLiteral("</tr>");
    }
    html << QStringLiteral("</table></div>");
    return html.join(QString());
}

QString EngineeringBox(const QJsonObject& document)
{
    QStringList content{Div(QStringLiteral("font-size:18px;font-weight:bold;margin:0 0 4px;"),
                            Escaped(Caption(document, "engineering")))};
    const QString attached = AttachedLine(document);
    if (!attached.isEmpty())
        content << MutedDiv(QStringLiteral("font-size:13px;color:"), QStringLiteral(";margin:0 0 10px;"), Escaped(attached));
    for (const QJsonValue& section : Json::Array(document.value(QLatin1String("detail"))))
        content << DetailSection(Json::Object(section));
    return Box(content.join(QString()), QStringLiteral("border-top:3px solid #d1d9e0;"));
}

QString LanguageCode(const QString& language)
{
    if (language == QLatin1String("Portuguese"))
        return QStringLiteral("pt");
    if (language == QLatin1String("Spanish"))
        return QStringLiteral("es");
    return QStringLiteral("en");
}

}  // namespace

QString HtmlStyle::Box(const QString& content, const QString& extraStyle)
{
    static const QString start = QStringLiteral("<tr><td class=\"card\" bgcolor=\"#ffffff\" style=\"background:#ffffff;"
                                                "border:1px solid #d1d9e0;border-radius:6px;padding:16px;");
    static const QString end = QStringLiteral("</td></tr>") + SpacerRow;
    // One allocation: the engineering box carries most of the page.
    QString box;
    box.reserve(start.size() + extraStyle.size() + 2 + content.size() + end.size());
    box.append(start).append(extraStyle).append(QLatin1String("\">")).append(content).append(end);
    return box;
}

QString RenderHtml(const QJsonObject& document, const QSet<QString>& attachedChartIds, const QString& message)
{
    const QString title = Escaped(TextOf(document, "title"));
    const QJsonObject verdict = Json::Object(document.value(QLatin1String("verdict")));
    const QString tint = TextOf(verdict, "tint").isEmpty() ? QStringLiteral("#ffffff") : Escaped(TextOf(verdict, "tint"));
    const QString verdictColor = Escaped(TextOf(verdict, "color"));

    QStringList rows{QStringLiteral("<tr><td style=\"padding:0 2px 10px;\">")
                   + Div(QStringLiteral("font-size:20px;font-weight:bold;"), title)
                   + MutedDiv(QStringLiteral("font-size:13px;color:"), QStringLiteral(";"),
                              Escaped(TextOf(document, "periodLabel")))
                   + QStringLiteral("</td></tr>")};
    const QString trimmedMessage = message.trimmed();
    if (!trimmedMessage.isEmpty())
        rows << Box(Escaped(trimmedMessage).replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    rows << QStringLiteral("<tr><td bgcolor=\"") + tint + QStringLiteral("\" style=\"background:") + tint
            + QStringLiteral(";color:") + verdictColor + QStringLiteral(";border:3px solid ") + verdictColor
            + QStringLiteral(";border-radius:6px;padding:12px 14px;font-size:22px;font-weight:bold;\">")
            + Escaped(TextOf(verdict, "icon")) + QStringLiteral("&nbsp;&nbsp;") + Escaped(TextOf(verdict, "word"))
            + QStringLiteral("</td></tr>") + SpacerRow;
    rows << Box(Div(QStringLiteral("font-size:17px;font-weight:bold;line-height:1.4;margin:0 0 10px;"),
                    Escaped(TextOf(document, "sentence")))
                + Div(QStringLiteral("font-size:16px;line-height:1.4;margin:0 0 10px;"), Escaped(TextOf(document, "action")))
                + MutedDiv(QStringLiteral("font-size:13px;line-height:1.4;color:"), QStringLiteral(";"),
                           Escaped(TextOf(document, "trust"))));
    const QString timeline = HtmlTimeline(Json::Object(document.value(QLatin1String("timeline"))),
                                          TextOf(document, "timelineText"),
                                          Json::Object(document.value(QLatin1String("labels"))));
    if (!timeline.isEmpty())
        rows << Box(timeline);
    for (const QJsonValue& card : Json::Array(document.value(QLatin1String("cards"))))
        rows << CardBox(Json::Object(card), document, attachedChartIds);
    rows << CombinedBox(document) << EngineeringBox(document);
    rows << QStringLiteral("<tr><td class=\"muted\" style=\"font-size:12px;color:") + MutedColor
            + QStringLiteral(";padding:4px 2px;\">") + Escaped(TextOf(document, "footer")) + QStringLiteral("</td></tr>");

    rows.prepend(QStringLiteral("<!doctype html><html lang=\"") + LanguageCode(TextOf(document, "language"))
           + QStringLiteral("\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
                            "initial-scale=1\"><meta name=\"color-scheme\" content=\"light dark\"><meta "
                            "name=\"supported-color-schemes\" content=\"light dark\"><title>")
           + title
           + QStringLiteral("</title><style>*{-webkit-print-color-adjust:exact;print-color-adjust:exact;color-adjust:"
                            "exact}@media (max-width:620px){.container{width:100%!important}}@media "
                            "(prefers-color-scheme:dark){.outer{background:#0d1117!important}.card{background:#161b22!"
                            "important;color:#e6edf3!important;border-color:#30363d!important}.muted{color:#9da7b3!"
                            "important}}</style></head><body style=\"margin:0;padding:0;background:#f4f6f8;\">"
                            "<div style=\"display:none;max-height:0;overflow:hidden;mso-hide:all;font-size:1px;"
                            "line-height:1px;color:#f4f6f8;opacity:0;\">")
           + Escaped(TextOf(document, "sentence")) + QStringLiteral("&nbsp;&zwnj;").repeated(60)
           + QStringLiteral("</div><table role=\"presentation\" class=\"outer\" width=\"100%\" cellpadding=\"0\" "
                            "cellspacing=\"0\" bgcolor=\"#f4f6f8\" style=\"background:#f4f6f8;\"><tr><td "
                            "align=\"center\" style=\"padding:16px 8px;\"><table role=\"presentation\" "
                            "class=\"container\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" "
                            "style=\"width:600px;max-width:100%;font-family:Arial,Helvetica,sans-serif;font-size:15px;"
                            "color:")
           + TextColor + QStringLiteral(";\">"));
    rows << QStringLiteral("</table></td></tr></table></body></html>");
    return rows.join(QString());
}

}  // namespace AiReport
