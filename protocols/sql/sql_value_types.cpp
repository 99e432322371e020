#include "sql_value_types.h"

#include <QJsonDocument>
#include <QLocale>

namespace SqlValueTypes {

QString Detect(const QString& value)
{
    bool ok = false;
    value.toLongLong(&ok, 10);
    if (ok)
        return kInteger;
    value.toDouble(&ok);
    if (ok)
        return kFloat;
    const QString lower = value.toLower();
    if (lower == QLatin1String("true") || lower == QLatin1String("false"))
        return kBoolean;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8());
    if (document.isNull())
        return kString;
    return document.isArray() ? kJsonArray : kJsonObject;
}

bool IsNumeric(const QString& type)
{
    return type == kInteger || type == kFloat;
}

std::optional<double> ParseNumber(const QString& text)
{
    bool ok = false;
    double number = text.toDouble(&ok);
    if (ok)
        return number;
    number = QLocale::c().toDouble(text, &ok);
    if (ok)
        return number;
    number = QLocale().toDouble(text, &ok);
    if (ok)
        return number;
    return std::nullopt;
}

}  // namespace SqlValueTypes
