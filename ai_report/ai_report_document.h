#pragma once

#include "report_language.h"
#include "report_options.h"
#include "verdict.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

namespace AiReport {

// The report document (format 1) of one analysis result; never fails.
QJsonObject BuildDocument(const QJsonObject& analysis, const Options& options);

// The facts of a document that a language model may see.
QJsonObject LlmContext(const QJsonObject& document);

// Takes the model's possible explanations into the document when they pass
// the wording checks; otherwise leaves it untouched and names the reason.
bool ApplyLlmWording(QJsonObject& document, const QString& answer, QString& reason);

// The first instruction or recommendation in a text, or a null text.
QString InstructionIn(const QString& text);

// The HTML e-mail body; charts are shown only for the given content ids.
QString RenderHtml(const QJsonObject& document, const QSet<QString>& attachedChartIds, const QString& message);
QString RenderPlainText(const QJsonObject& document, const QString& message);
QString RenderMarkdown(const QJsonObject& document);

}  // namespace AiReport
