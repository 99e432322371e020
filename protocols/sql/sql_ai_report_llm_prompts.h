#pragma once

#include <QString>

// The fixed texts sent to the language model.
namespace SqlAiReportPrompts {

inline const QString kDataPlaceholder = QStringLiteral("{{DATA_JSON}}");
// Executive alert and full technical report, from the raw dataset or an
// analysis without findings.
extern const QString kExecutiveAlertPrompt;
// One line of possible causes for a report document already written.
extern const QString kPossibleExplanationsPrompt;
extern const QString kChatSystemMessage;

}  // namespace SqlAiReportPrompts
