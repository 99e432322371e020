#include "html_style.h"

#include "json_reading.h"
#include "rendering_common.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

namespace AiReport::HtmlStyle {

namespace {

constexpr int kCells = 48;
constexpr qsizetype kMostNumberedIncidents = 9;

struct Cell {
    QString color;
    bool thin = false;
    bool covered = false;
    QString number;
    bool spike = false;
};

// Maps instants of the period onto its 48 cells.
class CellScale {
public:
    CellScale(qint64 fromMs, qint64 toMs) : fromMs_(fromMs), width_(double(__int128(toMs) - fromMs) / kCells) {}

    int StartCell(qint64 ms) const
    {
        // 128-bit difference: analysis times may lie anywhere in 64 bits.
        const double position = double(__int128(ms) - fromMs_) / width_;
        if (!(position > 0.0))
            return 0;
        return position >= kCells - 1 ? kCells - 1 : int(position);
    }

    // An end on a cell boundary stays in the earlier cell.
    int EndCell(qint64 ms) const { return StartCell(ms == std::numeric_limits<qint64>::min() ? ms : ms - 1); }

private:
    qint64 fromMs_;
    double width_;
};

}  // namespace

QString HtmlTimeline(const QJsonObject& timeline, const QString& timelineText, const QJsonObject& labels)
{
    const qint64 fromMs = Json::Whole(timeline.value(QLatin1String("fromMs")));
    const qint64 toMs = Json::Whole(timeline.value(QLatin1String("toMs")));
    if (toMs <= fromMs)
        return {};
    const CellScale scale(fromMs, toMs);
    std::array<Cell, kCells> cells;

    const QJsonArray incidents = Json::Array(timeline.value(QLatin1String("incidents")));
    for (const QJsonValue& entry : incidents) {
        const QJsonObject incident = Json::Object(entry);
        const int start = scale.StartCell(Json::Whole(incident.value(QLatin1String("startMs"))));
        const int end = std::max(start, scale.EndCell(Json::Whole(incident.value(QLatin1String("endMs")))));
        const QJsonArray departures = Json::Array(incident.value(QLatin1String("departures")));
        const QString color = Json::Text(incident.value(QLatin1String("color")));
        for (int k = start; k <= end; ++k) {
            cells[k].color = color;
            if (departures.isEmpty())
                cells[k].covered = true;
        }
        for (const QJsonValue& departureEntry : departures) {
            const QJsonObject departure = Json::Object(departureEntry);
            const int from = scale.StartCell(Json::Whole(departure.value(QLatin1String("startMs"))));
            const int to = std::max(from, scale.EndCell(Json::Whole(departure.value(QLatin1String("endMs")))));
            for (int k = from; k <= to; ++k) {
                cells[k].covered = true;
                cells[k].thin = false;
            }
        }
        if (!departures.isEmpty()) {
            for (int k = start; k <= end; ++k)
                cells[k].thin = !cells[k].covered;
        }
        if (incidents.size() <= kMostNumberedIncidents && incident.contains(QLatin1String("number"))
            && cells[start].number.isEmpty())
            cells[start].number = QString::number(Json::Whole(incident.value(QLatin1String("number"))));
    }
    for (const QJsonValue& spike : Json::Array(timeline.value(QLatin1String("spikesMs"))))
        cells[scale.StartCell(Json::Whole(spike))].spike = true;
    const bool anyThin = std::any_of(cells.cbegin(), cells.cend(), [](const Cell& cell) { return cell.thin; });

    QString numberRow = QStringLiteral("<tr>");
    QString tickRow = QStringLiteral("<tr>");
    QString barRow = QStringLiteral("<tr>");
    for (const Cell& cell : cells) {
        numberRow += QStringLiteral("<td style=\"height:12px;font-size:10px;line-height:12px;font-weight:bold;color:")
                     + TextColor + QStringLiteral(";white-space:nowrap;overflow:visible;\">")
                     + (cell.number.isEmpty() ? QStringLiteral("&nbsp;") : cell.number) + QStringLiteral("</td>");
        tickRow += QStringLiteral("<td style=\"height:8px;font-size:0;line-height:0;")
                   + (cell.spike ? QStringLiteral("border-left:2px solid ") + TextColor + QLatin1Char(';') : QString())
                   + QStringLiteral("\">&nbsp;</td>");
        if (cell.thin) {
            barRow += QStringLiteral("<td style=\"height:10px;font-size:0;line-height:0;border-bottom:4px solid ")
                      + cell.color + QStringLiteral(";\"></td>");
        } else if (cell.color.isEmpty()) {
            barRow += QStringLiteral("<td bgcolor=\"") + EmptyCellColor
                      + QStringLiteral("\" style=\"height:13px;font-size:0;line-height:0;background:") + EmptyCellColor
                      + QStringLiteral(";border-bottom:1px solid ") + MutedColor + QStringLiteral(";\">&nbsp;</td>");
        } else {
            barRow += QStringLiteral("<td bgcolor=\"") + cell.color
                      + QStringLiteral("\" style=\"height:0;font-size:0;line-height:0;background:") + cell.color
                      + QStringLiteral(";border-bottom:14px solid ") + cell.color + QStringLiteral(";\"></td>");
        }
    }
    const QString rowEnd = QStringLiteral("</tr>");
    const QString mutedSmall = QStringLiteral("class=\"muted\" style=\"font-size:12px;color:") + MutedColor;
    const QString legend = Label(labels, anyThin ? "timelineLegendDepartures" : "timelineLegend");

    return QStringLiteral("<div style=\"font-weight:bold;margin:0 0 6px;\">")
           + Label(labels, "timeline").toHtmlEscaped() + QStringLiteral("</div>")
           + QStringLiteral("<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
                            "style=\"table-layout:fixed;\">")
           + numberRow + rowEnd + tickRow + rowEnd + barRow + rowEnd + QStringLiteral("</table>")
           + QStringLiteral("<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td ")
           + mutedSmall + QStringLiteral(";\">") + Json::Text(timeline.value(QLatin1String("startLabel"))).toHtmlEscaped()
           + QStringLiteral("</td><td ") + mutedSmall + QStringLiteral(";\" align=\"right\">")
           + Json::Text(timeline.value(QLatin1String("endLabel"))).toHtmlEscaped() + QStringLiteral("</td></tr></table>")
           + QStringLiteral("<div ") + mutedSmall + QStringLiteral(";margin-top:4px;\">") + legend.toHtmlEscaped()
           + QStringLiteral("</div><div style=\"font-size:13px;line-height:1.4;margin-top:6px;\">")
           + timelineText.toHtmlEscaped() + QStringLiteral("</div>");
}

}  // namespace AiReport::HtmlStyle
