#include "json_reading.h"

#include <cmath>

namespace AiReport::Json {

qint64 Whole(const QJsonValue& value)
{
    return value.toInteger(0);
}

double Number(const QJsonValue& value)
{
    return FiniteNumber(value).value_or(0.0);
}

std::optional<double> FiniteNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

bool Flag(const QJsonValue& value)
{
    return value.toBool(false);
}

QString Text(const QJsonValue& value)
{
    return value.toString();
}

QJsonObject Object(const QJsonValue& value)
{
    return value.toObject();
}

QJsonArray Array(const QJsonValue& value)
{
    return value.toArray();
}

}  // namespace AiReport::Json
