#include "json_tag_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Protocols {

QString JsonValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // The serialiser writes a lone value only inside a container; "[x]".
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(text.mid(1, text.size() - 2));
    }
    default:
        return QString();
    }
}

QByteArray EncodeTagValue(const QString& member, const QString& value)
{
    return QJsonDocument(QJsonObject{{member, value}}).toJson(QJsonDocument::Compact);
}

}  // namespace Protocols
