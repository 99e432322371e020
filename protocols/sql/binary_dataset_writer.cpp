#include "dataset_timestamp.h"
#include "dataset_writer.h"

#include <QJsonDocument>
#include <QtEndian>

namespace {

constexpr char kStartMagic[] = "KVDATA01";
constexpr char kEndMagic[] = "KVDATEND";
constexpr qint64 kMagicSize = 8;

}  // namespace

BinaryDatasetWriter::BinaryDatasetWriter(const QString& path) : file(path)
{
    pendingTimestamps.reserve(kChunkSize);
    pendingValues.reserve(kChunkSize);
}

void BinaryDatasetWriter::SetWindowStart(const QDateTime& start)
{
    windowStartMs = start.toMSecsSinceEpoch();
}

bool BinaryDatasetWriter::Open(QString& error)
{
    if (!file.open(QIODevice::WriteOnly)) {
        error = DatasetWriteError(file.fileName());
        return false;
    }
    return WriteRaw(kStartMagic, kMagicSize, error);
}

void BinaryDatasetWriter::BeginTag(const QString& tag, const QString& table)
{
    tagName = tag;
    tableName = table;
    tagChunks = QJsonArray();
    tagSamples = 0;
}

void BinaryDatasetWriter::AddRow(const QVariant& timestamp, double value)
{
    pendingTimestamps.append(DatasetTimestampMs(timestamp, windowStartMs));
    pendingValues.append(value);
    ++tagSamples;
    if (pendingTimestamps.size() >= kChunkSize) {
        QString scratch;  // a failure stays in writeError
        FlushChunk(scratch);
    }
}

void BinaryDatasetWriter::FlushChunk(QString& error)
{
    const qsizetype n = pendingTimestamps.size();
    if (n == 0)
        return;
    if (writeError.isEmpty()) {
        tagChunks.append(QJsonArray{static_cast<double>(file.pos()), static_cast<double>(n)});
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
            for (qsizetype i = 0; i < n; ++i) {
                pendingTimestamps[i] = qToLittleEndian(pendingTimestamps[i]);
                pendingValues[i] = qToLittleEndian(pendingValues[i]);
            }
        }
        // A failure is kept in writeError; EndTag reports it.
        WriteRaw(reinterpret_cast<const char*>(pendingTimestamps.constData()), 8 * n, error);
        WriteRaw(reinterpret_cast<const char*>(pendingValues.constData()), 8 * n, error);
    }
    pendingTimestamps.clear();
    pendingValues.clear();
}

bool BinaryDatasetWriter::EndTag(QString& error)
{
    FlushChunk(error);
    if (!writeError.isEmpty()) {
        error = writeError;
        return false;
    }
    tags.append(QJsonObject{{QStringLiteral("tag"), tagName},
                            {QStringLiteral("table"), tableName},
                            {QStringLiteral("count"), static_cast<double>(tagSamples)},
                            {QStringLiteral("chunks"), tagChunks}});
    totalSamples += tagSamples;
    return true;
}

void BinaryDatasetWriter::DiscardTag()
{
    pendingTimestamps.clear();
    pendingValues.clear();
    tagChunks = QJsonArray();
}

bool BinaryDatasetWriter::Finish(const QJsonObject& header, QString& error)
{
    const QByteArray footer = QJsonDocument(DatasetDocument(header, tags, totalSamples)).toJson(QJsonDocument::Compact);
    if (!WriteRaw(footer.constData(), footer.size(), error))
        return false;
    QByteArray trailer(8, '\0');
    qToLittleEndian<qint64>(footer.size(), trailer.data());
    trailer.append(kEndMagic, kMagicSize);
    if (!WriteRaw(trailer.constData(), trailer.size(), error))
        return false;
    if (!file.commit()) {
        error = DatasetFinishError(file.errorString());
        return false;
    }
    return true;
}

bool BinaryDatasetWriter::WriteRaw(const char* data, qint64 size, QString& error)
{
    if (file.write(data, size) < size) {
        if (writeError.isEmpty())
            writeError = DatasetWriteError(file.errorString());
        error = writeError;
        return false;
    }
    return true;
}
