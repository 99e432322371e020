#include "forms/value_reading.h"

#include <QLocale>
#include <QRegularExpression>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace form_rules {

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

QString NumberText(double number)
{
    if (std::isnan(number))
        return QStringLiteral("NaN");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (number == std::trunc(number) && std::abs(number) < 1e18)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> PrefixedNumber(const QString& text)
{
    static const QRegularExpression prefixed(QStringLiteral("^0([xXoObB])([0-9a-fA-F]+)$"));
    const QRegularExpressionMatch match = prefixed.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QChar kind = match.captured(1).at(0).toLower();
    const int base = kind == QLatin1Char('x') ? 16 : kind == QLatin1Char('o') ? 8 : 2;
    double number = 0;
    for (const QChar digit : match.captured(2)) {
        const int value = digit.isDigit() ? digit.digitValue() : digit.toLower().unicode() - 'a' + 10;
        if (value >= base)
            return kNotANumber;
        number = number * base + value;
    }
    return number;
}

double TextNumber(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return 0;
    if (text == QLatin1String("Infinity") || text == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    if (const std::optional<double> prefixed = PrefixedNumber(text))
        return *prefixed;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!decimal.match(text).hasMatch())
        return kNotANumber;
    return text.toDouble();
}

}  // namespace

bool IsAbsent(const QVariant& value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool IsNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

QString Text(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("undefined");
    if (value.typeId() == QMetaType::Nullptr)
        return QStringLiteral("null");
    if (IsNumber(value))
        return NumberText(value.toDouble());
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList items;
        for (const QVariant& item : value.toList())
            items.append(IsAbsent(item) ? QString() : Text(item));
        return items.join(QLatin1Char(','));
    }
    if (value.typeId() == QMetaType::QVariantMap)
        return QStringLiteral("[object Object]");
    return value.toString();
}

bool IsBlank(const QVariant& value)
{
    return IsAbsent(value) || Text(value).trimmed().isEmpty();
}

double Number(const QVariant& value)
{
    if (!value.isValid() || value.typeId() == QMetaType::QVariantMap)
        return kNotANumber;
    if (value.typeId() == QMetaType::Nullptr)
        return 0;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (IsNumber(value))
        return value.toDouble();
    return TextNumber(Text(value));
}

bool IsNumeric(const QVariant& value)
{
    return !IsBlank(value) && std::isfinite(TextNumber(Text(value)));
}

bool Truthy(const QVariant& value)
{
    if (IsAbsent(value))
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (IsNumber(value)) {
        const double number = value.toDouble();
        return number != 0 && !std::isnan(number);
    }
    if (value.typeId() == QMetaType::QString)
        return !value.toString().isEmpty();
    return true;
}

bool AsBoolean(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (IsAbsent(value))
        return false;
    const QString text = Text(value).toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes") ||
           text == QLatin1String("on");
}

std::optional<double> LeadingWholeNumber(const QString& text)
{
    static const QRegularExpression leading(QStringLiteral("^[+-]?[0-9]+"));
    const QRegularExpressionMatch match = leading.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0).toDouble();
}

QVariant NumberValue(double number)
{
    if (number == std::trunc(number) && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max())
        return static_cast<int>(number);
    return number;
}

}  // namespace form_rules
