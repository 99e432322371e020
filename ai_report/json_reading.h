#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Lenient readings of analysis values: a missing or wrongly typed member
// reads as its default and never fails.
namespace AiReport::Json {

// A whole number that fits 64 bits; anything else (text, fraction, NaN) reads as 0.
qint64 Whole(const QJsonValue& value);
// A finite JSON number; anything else reads as 0.
double Number(const QJsonValue& value);
// A finite JSON number, or nothing.
std::optional<double> FiniteNumber(const QJsonValue& value);
// A JSON boolean; anything else reads as false.
bool Flag(const QJsonValue& value);
// A JSON string; anything else reads as the empty text.
QString Text(const QJsonValue& value);
QJsonObject Object(const QJsonValue& value);
QJsonArray Array(const QJsonValue& value);

}  // namespace AiReport::Json
