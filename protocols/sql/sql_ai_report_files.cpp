// What a report cycle hands on besides the analysis: the options of the
// report document, the tag context for the language model, and the report
// files rendered by render_report.py.
#include "sql_ai_report_runner.h"
#include "sql_ai_report_settings.h"
#include "sql_schema_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimeZone>

namespace {

struct ReportItem {
    QString tag;
    QString displayName;
    QString unit;
    bool enabled = false;
    QString observation;
};

// The report items with a tag, in order; an element that is no map, or has
// no tag, is left out.
QList<ReportItem> ReportItems(const QMap<QString, QVariant>& settings)
{
    QList<ReportItem> items;
    for (const QVariant& element : settings.value(SqlAiReportSettings::kItems).toList()) {
        if (element.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = element.toMap();
        ReportItem item{map.value(QStringLiteral("tag")).toString().trimmed(),
                        map.value(QStringLiteral("displayName")).toString().trimmed(),
                        map.value(QStringLiteral("unit")).toString().trimmed(),
                        map.value(QStringLiteral("enabled")).toBool(),
                        map.value(QStringLiteral("observation")).toString().trimmed()};
        if (!item.tag.isEmpty())
            items.append(item);
    }
    return items;
}

QJsonObject ErrorAnswer(const QString& message)
{
    return QJsonObject{{QStringLiteral("errors"), QJsonArray{message}}};
}

// Removes the previous output directory without following a link: a link
// in its place is removed itself, never the directory it points to.
void RemoveOutputDirectory(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        QFile::remove(path);
        return;
    }
    QDir(path).removeRecursively();
}

}  // namespace

AiReport::Options SqlAiReportRunner::ReportOptions() const
{
    const QMap<QString, QVariant> settings = protocolData.customData;
    AiReport::Options options;
    options.language = AiReport::NormalizeReportLanguage(
        settings.value(SqlAiReportSettings::kLanguage, QStringLiteral("English")).toString());
    QString base = settings.value(SqlAiReportSettings::kActiveName).toString().trimmed();
    if (base.isEmpty())
        base = AiReport::TextForLanguage(options.language, QStringLiteral("AI report"),
                                         QStringLiteral("Relatório de IA"), QStringLiteral("Informe de IA"));
    options.title = QStringLiteral("%1 - %2").arg(base, protocolData.name);
    const QString zoneName = settings.value(QStringLiteral("AiReportTimeZone")).toString().trimmed();
    const QTimeZone zone(zoneName.toUtf8());
    options.timeZone = !zoneName.isEmpty() && zone.isValid() ? zone : QTimeZone::systemTimeZone();
    options.generatedAt = QDateTime::currentDateTimeUtc();
    for (const ReportItem& item : ReportItems(settings)) {
        QString unit = item.unit;
        if (unit.isEmpty() && protocolData.tags.contains(item.tag))
            unit = protocolData.tags.value(item.tag).customData.value(QStringLiteral("Unit")).toString().trimmed();
        options.signalsByTag.insert(item.tag, AiReport::SignalInfo{item.displayName, unit});
    }
    return options;
}

QJsonObject SqlAiReportRunner::BuildSelectedTagMetadataObject() const
{
    QJsonObject context{{QStringLiteral("protocol"), protocolData.name},
                        {QStringLiteral("generatedAtUtc"),
                         SqlAiReportSettings::UtcText(QDateTime::currentDateTimeUtc())}};
    QHash<QString, ReportItem> itemsByTag;
    for (const ReportItem& item : ReportItems(protocolData.customData))
        itemsByTag.insert(item.tag, item);
    const QStringList selected = SelectedTags();
    context.insert(QLatin1String("selectedTags"), QJsonArray::fromStringList(selected));
    QJsonArray tags;
    for (const QString& name : selected) {
        QJsonObject entry{{QStringLiteral("tag"), name},
                          {QStringLiteral("table"), SqlDatabaseSchemaUtils::NormalizeTagTableName(name)}};
        if (itemsByTag.contains(name)) {
            const ReportItem& item = itemsByTag[name];
            entry.insert(QLatin1String("enabled"), item.enabled);
            if (!item.observation.isEmpty())
                entry.insert(QLatin1String("observation"), item.observation);
        }
        if (protocolData.tags.contains(name)) {
            const ProtocolTag& tag = protocolData.tags[name];
            entry.insert(QLatin1String("scriptConfigured"), tag.hasScript);
            entry.insert(QLatin1String("customParameters"), QJsonObject::fromVariantMap(tag.customData));
            QJsonObject last;
            if (!tag.value.trimmed().isEmpty())
                last.insert(QLatin1String("value"), tag.value.trimmed());
            if (tag.timestamp.isValid())
                last.insert(QLatin1String("timestampUtc"), SqlAiReportSettings::UtcText(tag.timestamp));
            if (!last.isEmpty())
                entry.insert(QLatin1String("lastDataReceived"), last);
            QJsonArray links;
            for (const ProtocolTagLink& link : tag.links) {
                QJsonObject linkEntry{{QStringLiteral("name"), link.linkName},
                                      {QStringLiteral("destinationProtocol"), link.destinationProtocol},
                                      {QStringLiteral("destinationTag"), link.destinationTag}};
                if (!link.scriptConfig.isEmpty())
                    linkEntry.insert(QLatin1String("scriptConfig"), QJsonObject::fromVariantMap(link.scriptConfig));
                links.append(linkEntry);
            }
            if (!links.isEmpty())
                entry.insert(QLatin1String("links"), links);
        }
        tags.append(entry);
    }
    context.insert(QLatin1String("tags"), tags);
    return context;
}

QJsonObject SqlAiReportRunner::RenderReportFiles(const QJsonObject& document, const QString& analysis_path,
                                                 const QString& output_dir) const
{
    RemoveOutputDirectory(output_dir);
    if (!QDir().mkpath(output_dir))
        return ErrorAnswer(QStringLiteral("could not create %1").arg(output_dir));
    const QString documentPath = QDir(output_dir).absoluteFilePath(QStringLiteral("report_document.json"));
    QSaveFile file(documentPath);
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
        return ErrorAnswer(QStringLiteral("could not write %1").arg(documentPath));
    const QString script = ResolveScriptPath(QStringLiteral("render_report.py"));
    if (script.isEmpty())
        return ErrorAnswer(QStringLiteral("render_report.py was not found under scripts/ai_report"));
    // The cache stays beside the output directory, so it survives the
    // output directory's removal at the next render.
    const QString cacheDir = QDir(output_dir).absolutePath() + QStringLiteral("/../mplcache");
    QString output;
    QString errors;
    const bool ok = RunExternalPythonScript(script,
                                            {QStringLiteral("--document"), documentPath, QStringLiteral("--analysis"),
                                             analysis_path, QStringLiteral("--out-dir"), output_dir,
                                             QStringLiteral("--cache-dir"), cacheDir},
                                            &output, &errors);
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QJsonObject answer =
        lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.constLast().toUtf8()).object();
    if (ok || !answer.isEmpty())
        return answer;
    return ErrorAnswer(BuildProcessFailureText(errors, output));
}
