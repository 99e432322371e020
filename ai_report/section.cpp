#include "section.h"

#include <QJsonArray>

namespace AiReport {

QJsonObject Section(const QString& heading, const QList<QString>& paragraphs, const QList<QString>& columns,
                    const QList<QList<QString>>& rows)
{
    QJsonObject section;
    section.insert(QLatin1String("heading"), heading);
    section.insert(QLatin1String("paragraphs"), QJsonArray::fromStringList(paragraphs));
    if (!columns.isEmpty()) {
        QJsonArray rowArray;
        for (const QList<QString>& row : rows)
            rowArray.append(QJsonArray::fromStringList(row));
        QJsonObject table;
        table.insert(QLatin1String("columns"), QJsonArray::fromStringList(columns));
        table.insert(QLatin1String("rows"), rowArray);
        section.insert(QLatin1String("table"), table);
    }
    return section;
}

}  // namespace AiReport
