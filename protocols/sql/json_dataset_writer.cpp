#include "dataset_writer.h"

#include <QJsonDocument>

JsonDatasetWriter::JsonDatasetWriter(const QString& path) : path(path) {}

void JsonDatasetWriter::SetWindowStart(const QDateTime& start)
{
    windowStartText = start.toUTC().toString(Qt::ISODateWithMs);
}

bool JsonDatasetWriter::Open(QString&)
{
    return true;
}

void JsonDatasetWriter::BeginTag(const QString& tag, const QString& table)
{
    tagName = tag;
    tableName = table;
    tagRows = QJsonArray();
    tagSamples = 0;
}

void JsonDatasetWriter::AddRow(const QVariant& timestamp, double value)
{
    QString text = timestamp.metaType().id() == QMetaType::QDateTime
                       ? timestamp.toDateTime().toString(Qt::ISODateWithMs)
                       : timestamp.toString().trimmed();
    if (text.isEmpty())
        text = windowStartText;
    // QJsonValue writes a non-finite number as null.
    tagRows.append(QJsonObject{{QStringLiteral("timestampUtc"), text}, {QStringLiteral("value"), value}});
    ++tagSamples;
}

bool JsonDatasetWriter::EndTag(QString&)
{
    tags.append(QJsonObject{{QStringLiteral("tag"), tagName},
                            {QStringLiteral("table"), tableName},
                            {QStringLiteral("rows"), tagRows}});
    totalSamples += tagSamples;
    tagRows = QJsonArray();
    return true;
}

void JsonDatasetWriter::DiscardTag()
{
    tagRows = QJsonArray();
}

bool JsonDatasetWriter::Finish(const QJsonObject& header, QString& error)
{
    QJsonObject document = DatasetDocument(header, tags, totalSamples);
    document.insert(QLatin1String("sampleCount"), static_cast<qint64>(totalSamples));
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // A save file: a full disk or any other failed write leaves the earlier
    // dataset in place and is reported, never committed half-written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = DatasetWriteError(path);
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        error = DatasetWriteError(file.errorString());
        return false;
    }
    if (!file.commit()) {
        error = DatasetFinishError(file.errorString());
        return false;
    }
    return true;
}
