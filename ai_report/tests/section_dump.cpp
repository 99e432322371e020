#include "section_dump.h"

namespace AiReportTest {

QJsonObject SectionsInBuildOrder(AiReport::Builder& builder)
{
    QJsonObject sections;
    sections.insert("verdict", AiReport::VerdictKey(builder.CurrentVerdict()));
    sections.insert("sentence", builder.Sentence());
    sections.insert("trust", builder.Trust());
    if (builder.CurrentVerdict() != AiReport::Verdict::NotAnalysed) {
        sections.insert("timeline", builder.Timeline());
        sections.insert("timelineText", builder.TimelineText());
    }
    sections.insert("comparison", builder.Comparison());
    sections.insert("detail", builder.Detail());
    sections.insert("facts", builder.Facts());
    return sections;
}

}  // namespace AiReportTest
