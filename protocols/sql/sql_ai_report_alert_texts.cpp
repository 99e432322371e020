// Report texts straight from an analysis result: no language model, no
// settings, no e-mail message text and no attached charts.
#include "sql_ai_report_runner.h"

#include "report_language.h"

namespace {

AiReport::Options LanguageOptions(const QString& language)
{
    AiReport::Options options;
    options.language = AiReport::NormalizeReportLanguage(language);
    return options;
}

}  // namespace

QString SqlAiReportRunner::GeneratePlainTextExecutiveAlert(const QJsonObject& analysis, const QString& language)
{
    return SanitizeExecutiveAlert(
        AiReport::RenderPlainText(AiReport::BuildDocument(analysis, LanguageOptions(language)), QString()));
}

QString SqlAiReportRunner::GenerateHtmlExecutiveAlert(const QJsonObject& analysis, const QString& language)
{
    return AiReport::RenderHtml(AiReport::BuildDocument(analysis, LanguageOptions(language)), {}, QString());
}

QString SqlAiReportRunner::GenerateFullTechnicalReport(const QJsonObject& analysis)
{
    return AiReport::RenderMarkdown(AiReport::BuildDocument(analysis, AiReport::Options()));
}
