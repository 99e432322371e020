#pragma once

#include <QJsonObject>
#include <QString>

namespace AiReport {

enum class Verdict {
    AllNormal = 0,
    KeepWatching = 1,
    ActionNeeded = 2,
    NotAnalysed = 3,
};

struct VerdictInputs {
    bool performed = true;
    int eventCount = 0;
    qint64 longestSeconds = 0;
    bool anyOngoing = false;
    int maxSensors = 0;
    bool baselineVerified = false;
};

// Presentation of a verdict: strong colour, one-character icon, light tint.
struct VerdictStyle {
    QString color;
    QString icon;
    QString tint;
};

bool AnalysisWasPerformed(const QString& status);
VerdictInputs InputsFromAnalysis(const QJsonObject& analysis);
Verdict DecideVerdict(const VerdictInputs& inputs);
QString VerdictKey(Verdict verdict);

VerdictStyle StyleOf(Verdict verdict);
// The verdict's word in the report language.
QString VerdictWord(Verdict verdict, const QString& language);

}  // namespace AiReport
