#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// What the independent Python reader found in a binary dataset file: the
// header keys, the footer offset and per tag its chunks, timestamps and
// values; {"error": ...} when the layout is wrong.
inline QJsonObject ReadBinaryDataset(const QString& path)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KV_SQL_TEST_SOURCE_DIR "/read_dataset.py"), path});
    if (!reader.waitForFinished(60000))
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("reader did not finish")}};
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}
