// One run of the AI report: export, training, analysis, the report document
// with its charts, and the e-mail, in that order. What a cycle must remember
// goes into the protocol's settings.
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

QString ReadWholeText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

void SqlAiReportRunner::RunCycle(const DueTasks& tasks, const QDateTime& now)
{
    using namespace SqlAiReportSettings;
    const QMap<QString, QVariant> settings = protocolData.customData;
    const QString nowText = UtcText(now);
    const bool isolation = settings.value(kIsolationForestEnabled).toBool();

    if (SelectedTags().isEmpty())
        return SetError(QStringLiteral("No tags were selected for AI report analysis."));
    QString trainScript;
    QString analyzeScript;
    if (!isolation) {
        LogStep(QStringLiteral("Isolation forest is disabled; training and anomaly analysis will be skipped."));
    } else {
        trainScript = ResolveScriptPath(QStringLiteral("isolation_forest_train.py"));
        analyzeScript = ResolveScriptPath(QStringLiteral("isolation_forest_analyze.py"));
        if (trainScript.isEmpty() || analyzeScript.isEmpty())
            return SetError(QStringLiteral("Could not find isolation forest scripts under scripts/ai_report."));
        LogStep(QStringLiteral("Resolved AI scripts successfully."));
    }
    const QString artifacts = EnsureArtifactsDirectory();
    if (artifacts.isEmpty())
        return SetError(QStringLiteral("Could not create local artifacts folder for AI report analysis."));
    LogStep(QStringLiteral("Artifacts directory ready: %1").arg(artifacts));

    const QDir dir(artifacts);
    const QString dataset =
        dir.absoluteFilePath(isolation ? QStringLiteral("dataset_latest.bin") : QStringLiteral("dataset_latest.json"));
    QString model = settings.value(kModelPath).toString().trimmed();
    if (model.isEmpty())
        model = dir.absoluteFilePath(QStringLiteral("isolation_forest_model.joblib"));
    const QString analysis = dir.absoluteFilePath(QStringLiteral("analysis_latest.json"));

    LogStep(QStringLiteral("Exporting SQL dataset for AI analysis."));
    QString error;
    if (!(isolation ? ExportBinaryDataset(dataset, error) : ExportDataset(dataset, error)))
        return SetError(error);
    LogStep(QStringLiteral("Dataset export finished: %1").arg(dataset));
    const QString emptyDataset = QStringLiteral("Dataset export succeeded but dataset file is empty: %1").arg(dataset);
    QString rawContext;
    if (isolation) {
        if (QFileInfo(dataset).size() == 0)
            return SetError(emptyDataset);
    } else {
        rawContext = ReadWholeText(dataset);
        if (rawContext.isEmpty())
            return SetError(emptyDataset);
    }

    const QDateTime previousRun = ParseUtcTimestamp(settings.value(kLastRunUtc).toString());
    const QString previousText = previousRun.isValid() ? UtcText(previousRun) : QString();
    if (tasks.train && !ExecuteTraining(trainScript, dataset, model, now, error, previousText))
        return SetError(error);
    if (tasks.report && isolation && !QFileInfo::exists(model)
        && !ExecuteTraining(trainScript, dataset, model, now, error, previousText))
        return SetError(QStringLiteral("Could not bootstrap model before report run. %1").arg(error));
    if (!tasks.report) {
        ApplyCustomDataUpdates({{kLastError, QString()}});
        LogStep(QStringLiteral("Cycle completed after training; report generation not due."));
        return;
    }

    QString context;
    if (!isolation) {
        context = rawContext;
        LogStep(QStringLiteral("Using raw dataset context for LLM request because isolation forest is disabled."));
    } else {
        if (!ExecuteAnalysis(analyzeScript, dataset, model, analysis, now, context, error, previousText))
            return SetError(error);
        LogStep(QStringLiteral("Anomaly analysis step completed."));
    }
    const QString tagContext =
        QString::fromUtf8(QJsonDocument(BuildSelectedTagMetadataObject()).toJson(QJsonDocument::Compact));
    QMap<QString, QVariant> updates{{kLastRunUtc, nowText}};

    if (isolation)
        return RunDocumentCycle(context, tagContext, artifacts, analysis, updates, nowText);

    QString answer;
    QString raw;
    if (!RequestLlmReport(context, tagContext, false, answer, raw, error))
        return SetError(error);
    LogStep(QStringLiteral("LLM report request completed successfully."));
    updates.insert(kLastLlmUtc, nowText);
    updates.insert(kLastLlmRawResponse, raw);
    updates.insert(kLastLlmReport, answer);
    SendCycleEmail(PlainReportMessage(SanitizeExecutiveAlert(answer)), updates, nowText);
}

void SqlAiReportRunner::RunDocumentCycle(const QString& context, const QString& tag_context, const QString& artifacts,
                                         const QString& analysis_path, QMap<QString, QVariant> updates,
                                         const QString& now_text)
{
    using namespace SqlAiReportSettings;
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(context.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || parsed.object().isEmpty())
        return SetError(QStringLiteral("Analysis output is not a JSON object: %1").arg(parseError.errorString()));
    QJsonObject document = AiReport::BuildDocument(parsed.object(), ReportOptions());

    if (protocolData.customData.value(kApiUrl).toString().trimmed().isEmpty()) {
        LogStep(QStringLiteral("No AI API configured; the report has no possible explanations."));
    } else {
        QString answer;
        QString raw;
        QString error;
        if (!RequestLlmReport(context, tag_context, true, answer, raw, error)) {
            LogStep(QStringLiteral("LLM request failed (%1); the report has no possible explanations.").arg(error));
        } else {
            updates.insert(kLastLlmUtc, now_text);
            updates.insert(kLastLlmRawResponse, raw);
            updates.insert(kLastLlmReport, answer);
            QString reason;
            if (AiReport::ApplyLlmWording(document, answer, reason))
                LogStep(QStringLiteral("LLM possible explanations added to the report."));
            else
                LogStep(QStringLiteral("LLM possible explanations dropped (%1); the report has none.").arg(reason));
        }
    }

    const QJsonObject render =
        RenderReportFiles(document, analysis_path, QDir(artifacts).absoluteFilePath(QStringLiteral("report_latest")));
    for (const QJsonValue& message : render.value(QLatin1String("errors")).toArray())
        LogStep(QStringLiteral("Report rendering: %1").arg(message.toVariant().toString()));
    EmailSender::Message message;
    QSet<QString> attachedCharts;
    const QJsonObject charts = render.value(QLatin1String("charts")).toObject();
    for (auto it = charts.begin(); it != charts.end(); ++it) {
        QFile chart(it.value().toString());
        if (!chart.open(QIODevice::ReadOnly))
            continue;
        message.inlineParts.append({it.key() + QStringLiteral(".png"), QStringLiteral("image/png"), chart.readAll(), it.key()});
        attachedCharts.insert(it.key());
    }
    const QString markdown = AiReport::RenderMarkdown(document);
    const QString pdfPath = render.value(QLatin1String("pdf")).toString();
    if (!pdfPath.isEmpty()) {
        QFile pdf(pdfPath);
        if (pdf.open(QIODevice::ReadOnly))
            message.attachments.append({QStringLiteral("report.pdf"), QStringLiteral("application/pdf"), pdf.readAll(), {}});
    }
    message.attachments.append({QStringLiteral("analysis.json"), QStringLiteral("application/json"), context.toUtf8(), {}});
    message.attachments.append(
        {QStringLiteral("technical-report.md"), QStringLiteral("text/markdown"), markdown.toUtf8(), {}});
    QJsonArray attachmentNames;
    for (const EmailSender::Part& part : message.attachments)
        attachmentNames.append(part.fileName);
    document.insert(QLatin1String("attachments"), attachmentNames);

    const QString extra = protocolData.customData.value(kMessageExtra).toString().trimmed();
    const QJsonObject verdict = document.value(QLatin1String("verdict")).toObject();
    message.subject = QStringLiteral("[%1] %2").arg(verdict.value(QLatin1String("word")).toString(), ReportSubject());
    message.html = AiReport::RenderHtml(document, attachedCharts, extra);
    message.plainText = AiReport::RenderPlainText(document, extra);
    updates.insert(kLastFullTechnicalReport, markdown);
    updates.insert(kLastEmailAlert, message.plainText);
    updates.insert(kLastVerdict, verdict.value(QLatin1String("key")).toString());
    SendCycleEmail(message, updates, now_text);
}
