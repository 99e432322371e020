#pragma once

#include <QJsonObject>
#include <QString>

// Colours and pieces of the HTML e-mail, fixed before main runs.
namespace AiReport::HtmlStyle {

inline const QString TextColor = QStringLiteral("#1f2328");
inline const QString MutedColor = QStringLiteral("#59636e");
inline const QString EmptyCellColor = QStringLiteral("#e6eaee");
inline const QString SpacerRow =
    QStringLiteral("<tr><td style=\"height:12px;font-size:0;line-height:0;\">&nbsp;</td></tr>");

// One white box row followed by the spacer row.
QString Box(const QString& content, const QString& extraStyle = {});

// The timeline drawn on 48 cells with its labels, legend and text, or empty
// when the period has no length.
QString HtmlTimeline(const QJsonObject& timeline, const QString& timelineText, const QJsonObject& labels);

}  // namespace AiReport::HtmlStyle
