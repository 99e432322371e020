#include "sparkplug_metric_codec.h"

#include <QDateTime>

#include <array>
#include <cmath>
#include <limits>

namespace SparkplugMetricCodec {
namespace {

using Sparkplug::DataType;

struct TypeName {
    const char* name;
    DataType type;
};

constexpr std::array<TypeName, 13> kTypeNames = {{
    {"Int8", DataType::Int8},
    {"Int16", DataType::Int16},
    {"Int32", DataType::Int32},
    {"Int64", DataType::Int64},
    {"UInt8", DataType::UInt8},
    {"UInt16", DataType::UInt16},
    {"UInt32", DataType::UInt32},
    {"UInt64", DataType::UInt64},
    {"Float", DataType::Float},
    {"Double", DataType::Double},
    {"Boolean", DataType::Boolean},
    {"String", DataType::String},
    {"DateTime", DataType::DateTime},
}};

// Doubles represent every whole number up to 2^53 exactly; beyond that a
// written-out fraction or exponent no longer names one integer.
constexpr double kLargestExactWholeDouble = 9007199254740992.0;

// Whether text is a whole number; wholeText receives it as an integer text
// (unchanged when it already is one, else e.g. 12.0 -> 12, 1e3 -> 1000).
bool WholeNumberText(const QString& text, QString* wholeText)
{
    bool ok = false;
    text.toLongLong(&ok, 10);
    if (!ok) {
        text.toULongLong(&ok, 10);
    }
    if (ok) {
        *wholeText = text;
        return true;
    }
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > kLargestExactWholeDouble
        || number != std::floor(number)) {
        return false;
    }
    *wholeText = QString::number(number, 'f', 0);
    return true;
}

bool ParseInteger(const QString& text, qulonglong* out)
{
    QString whole;
    if (!WholeNumberText(text, &whole)) {
        return false;
    }
    bool ok = false;
    const qulonglong number = whole.toULongLong(&ok, 10);
    if (!ok) {
        return false;
    }
    *out = number;
    return true;
}

bool ParseSigned(const QString& text, qlonglong minimum, qlonglong maximum, QVariant* out)
{
    QString whole;
    if (!WholeNumberText(text, &whole)) {
        return false;
    }
    bool ok = false;
    const qlonglong number = whole.toLongLong(&ok, 10);
    if (!ok || number < minimum || number > maximum) {
        return false;
    }
    *out = QVariant::fromValue(number);
    return true;
}

bool ParseUnsigned(const QString& text, qulonglong maximum, QVariant* out)
{
    qulonglong number = 0;
    if (!ParseInteger(text, &number) || number > maximum) {
        return false;
    }
    *out = QVariant::fromValue(number);
    return true;
}

template <typename T>
bool ParseSignedOf(const QString& text, QVariant* out)
{
    return ParseSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), out);
}

bool ParseFloat(const QString& text, QVariant* out)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
        return false;
    }
    *out = QVariant::fromValue(static_cast<float>(number));
    return true;
}

bool ParseDouble(const QString& text, QVariant* out)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    *out = QVariant::fromValue(ok ? number : 0.0);
    return ok;
}

bool ParseBoolean(const QString& text, QVariant* out)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("true") || lower == QLatin1String("on")) {
        *out = QVariant::fromValue(true);
        return true;
    }
    if (lower == QLatin1String("false") || lower == QLatin1String("off")) {
        *out = QVariant::fromValue(false);
        return true;
    }
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok) {
        return false;
    }
    *out = QVariant::fromValue(number != 0.0);
    return true;
}

// Epoch milliseconds, or an ISO 8601 date and time (local time without a
// zone designator) at or after the epoch.
bool ParseDateTime(const QString& text, QVariant* out)
{
    qulonglong milliseconds = 0;
    if (ParseInteger(text, &milliseconds)) {
        *out = QVariant::fromValue(milliseconds);
        return true;
    }
    QDateTime dateTime = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dateTime.isValid()) {
        dateTime = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!dateTime.isValid() || dateTime.toMSecsSinceEpoch() < 0) {
        return false;
    }
    *out = QVariant::fromValue(static_cast<qulonglong>(dateTime.toMSecsSinceEpoch()));
    return true;
}

bool ParseTrimmed(const QString& text, DataType type, QVariant* out)
{
    switch (type) {
    case DataType::Int8:
        return ParseSignedOf<qint8>(text, out);
    case DataType::Int16:
        return ParseSignedOf<qint16>(text, out);
    case DataType::Int32:
        return ParseSignedOf<qint32>(text, out);
    case DataType::Int64:
        return ParseSignedOf<qint64>(text, out);
    case DataType::UInt8:
        return ParseUnsigned(text, std::numeric_limits<quint8>::max(), out);
    case DataType::UInt16:
        return ParseUnsigned(text, std::numeric_limits<quint16>::max(), out);
    case DataType::UInt32:
        return ParseUnsigned(text, std::numeric_limits<quint32>::max(), out);
    case DataType::UInt64:
        return ParseUnsigned(text, std::numeric_limits<quint64>::max(), out);
    case DataType::Float:
        return ParseFloat(text, out);
    case DataType::Double:
        return ParseDouble(text, out);
    case DataType::Boolean:
        return ParseBoolean(text, out);
    case DataType::DateTime:
        return ParseDateTime(text, out);
    default:
        return false;
    }
}

}  // namespace

QStringList DataTypes()
{
    QStringList names;
    names.reserve(static_cast<qsizetype>(kTypeNames.size()));
    for (const TypeName& entry : kTypeNames) {
        names.append(QString::fromLatin1(entry.name));
    }
    return names;
}

QString DataTypeName(DataType type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QStringLiteral("Unknown");
}

DataType DataTypeFromName(const QString& name)
{
    const QString trimmed = name.trimmed();
    for (const TypeName& entry : kTypeNames) {
        if (trimmed.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            return entry.type;
        }
    }
    return DataType::Unknown;
}

bool ParseValue(const QString& text, DataType type, QVariant* out, QString* error)
{
    if (type == DataType::String) {
        *out = text;
        return true;
    }
    QVariant parsed = *out;
    const bool ok = ParseTrimmed(text.trimmed(), type, &parsed);
    if (ok || type == DataType::Double) {
        *out = parsed;
    }
    if (!ok && error != nullptr) {
        *error = QStringLiteral("\"%1\" is not a valid %2 value").arg(text, DataTypeName(type));
    }
    return ok;
}

}  // namespace SparkplugMetricCodec
