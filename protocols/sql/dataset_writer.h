#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QVariant>

// The file through which a report cycle hands the history of its selected
// tags to the analysis: fed tag by tag and row by row by the export, then
// finished with a header. Every writer goes through an atomic save file, so
// the target only ever holds a complete file of a successful export.
//
// Calling order: SetWindowStart, Open, then per tag BeginTag, AddRow...,
// EndTag or DiscardTag; Finish once when everything succeeded; destroy.
// One thread uses a writer.
class DatasetWriter {
public:
    virtual ~DatasetWriter() = default;

    virtual void SetWindowStart(const QDateTime& start) = 0;
    virtual bool Open(QString& error) = 0;
    virtual void BeginTag(const QString& tag, const QString& table) = 0;
    virtual void AddRow(const QVariant& timestamp, double value) = 0;
    virtual bool EndTag(QString& error) = 0;
    virtual void DiscardTag() = 0;
    virtual bool Finish(const QJsonObject& header, QString& error) = 0;

    // Rows of all ended tags, and rows of the current tag.
    qint64 totalSamples = 0;
    qint64 tagSamples = 0;
};

// The indented JSON document handed whole to the language model.
class JsonDatasetWriter final : public DatasetWriter {
public:
    explicit JsonDatasetWriter(const QString& path);

    void SetWindowStart(const QDateTime& start) override;
    bool Open(QString& error) override;
    void BeginTag(const QString& tag, const QString& table) override;
    void AddRow(const QVariant& timestamp, double value) override;
    bool EndTag(QString& error) override;
    void DiscardTag() override;
    bool Finish(const QJsonObject& header, QString& error) override;

private:
    QString path;
    QString windowStartText;
    QString tagName;
    QString tableName;
    QJsonArray tagRows;
    QJsonArray tags;
};

// "KVDATA01", chunks of up to 50,000 samples (timestamps then values,
// little-endian), the compact JSON footer that locates them, its length and
// "KVDATEND". Memory stays bounded by one chunk.
class BinaryDatasetWriter final : public DatasetWriter {
public:
    static constexpr qsizetype kChunkSize = 50000;

    explicit BinaryDatasetWriter(const QString& path);

    void SetWindowStart(const QDateTime& start) override;
    bool Open(QString& error) override;
    void BeginTag(const QString& tag, const QString& table) override;
    void AddRow(const QVariant& timestamp, double value) override;
    bool EndTag(QString& error) override;
    void DiscardTag() override;
    bool Finish(const QJsonObject& header, QString& error) override;

private:
    bool WriteRaw(const char* data, qint64 size, QString& error);
    void FlushChunk(QString& error);

    QSaveFile file;
    qint64 windowStartMs = 0;
    QString tagName;
    QString tableName;
    QString writeError;
    QList<qint64> pendingTimestamps;
    QList<double> pendingValues;
    QJsonArray tagChunks;
    QJsonArray tags;
};

// The header keys with "tags" and "sampleCount" set by the writer.
QJsonObject DatasetDocument(const QJsonObject& header, const QJsonArray& tags, qint64 total_samples);
// "Could not write dataset file: %1" and "Could not finish dataset file: %1".
QString DatasetWriteError(const QString& detail);
QString DatasetFinishError(const QString& detail);
