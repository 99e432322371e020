#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace AiReport {

// A detail section record {heading, paragraphs[, table {columns, rows}]};
// the table is present only when there is at least one column.
QJsonObject Section(const QString& heading, const QList<QString>& paragraphs, const QList<QString>& columns,
                    const QList<QList<QString>>& rows);

}  // namespace AiReport
