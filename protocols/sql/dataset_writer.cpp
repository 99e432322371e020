#include "dataset_writer.h"

QJsonObject DatasetDocument(const QJsonObject& header, const QJsonArray& tags, qint64 total_samples)
{
    QJsonObject document = header;
    document.insert(QLatin1String("tags"), tags);
    document.insert(QLatin1String("sampleCount"), static_cast<double>(total_samples));
    return document;
}

QString DatasetWriteError(const QString& detail)
{
    return QStringLiteral("Could not write dataset file: %1").arg(detail);
}

QString DatasetFinishError(const QString& detail)
{
    return QStringLiteral("Could not finish dataset file: %1").arg(detail);
}
