#include "rendering_common.h"

#include "json_reading.h"

#include <QJsonArray>

namespace AiReport {

QStringList StringList(const QJsonValue& value)
{
    QStringList texts;
    for (const QJsonValue& element : Json::Array(value))
        texts.append(Json::Text(element));
    return texts;
}

QString CardHeading(const QJsonObject& card)
{
    const QString heading = TextOf(card, "heading");
    return heading.isEmpty() ? TextOf(card, "title") : heading;
}

QString OtherSignalsText(const QJsonObject& card)
{
    QStringList pieces;
    for (const QJsonValue& entry : Json::Array(card.value(QLatin1String("others")))) {
        const QJsonObject other = Json::Object(entry);
        pieces.append(TextOf(other, "name") + QLatin1Char(' ') + TextOf(other, "label"));
    }
    return pieces.join(QStringLiteral("; "));
}

QString AttachedLine(const QJsonObject& document)
{
    const QStringList names = StringList(document.value(QLatin1String("attachments")));
    if (names.isEmpty())
        return {};
    // A plain replacement: a caption without "%1" must not make Qt warn.
    return Caption(document, "attached").replace(QStringLiteral("%1"), names.join(QStringLiteral(", ")));
}

QString Label(const QJsonObject& labels, const char* key)
{
    return TextOf(labels, key);
}

QString Caption(const QJsonObject& document, const char* key)
{
    return Label(Json::Object(document.value(QLatin1String("labels"))), key);
}

QString TextOf(const QJsonObject& object, const char* key)
{
    return Json::Text(object.value(QLatin1String(key)));
}

}  // namespace AiReport
