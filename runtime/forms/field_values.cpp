#include "forms/field_values.h"

#include "forms/value_reading.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace form_rules {

namespace {

const QString kDefault = QStringLiteral("default");
const QString kMin = QStringLiteral("min");

QString FieldType(const QVariantMap& field)
{
    return field.value(QStringLiteral("type")).toString();
}

QVariant InitialValue(const QVariantMap& field)
{
    const QString type = FieldType(field);
    const bool hasDefault = field.contains(kDefault);
    const QVariant fallback = field.value(kDefault);
    if (type == QLatin1String("combobox")) {
        if (hasDefault)
            return fallback;
        const QVariantList options = field.value(QStringLiteral("options")).toList();
        return options.isEmpty() ? QVariant(QString()) : OptionValue(options.first());
    }
    if (type == QLatin1String("switch"))
        return hasDefault && AsBoolean(fallback);
    if (type == QLatin1String("multiselect"))
        return hasDefault ? AsList(fallback) : QStringList();
    if (type == QLatin1String("number")) {
        if (hasDefault) {
            const std::optional<double> parsed = ParseWhole(fallback);
            return parsed ? NumberValue(*parsed) : fallback;
        }
        return field.contains(kMin) ? NumberValue(Number(field.value(kMin))) : QVariant(0);
    }
    return hasDefault ? fallback : QVariant(QString());
}

QVariant FromStored(const QVariantMap& field, const QVariant& value)
{
    const QString type = FieldType(field);
    if (type == QLatin1String("number"))
        return StoredNumber(field, value);
    if (type == QLatin1String("switch"))
        return AsBoolean(value);
    if (type == QLatin1String("multiselect"))
        return AsList(value);
    return value;
}

}  // namespace

double Lowest(const QVariantMap& field)
{
    return field.contains(kMin) ? Number(field.value(kMin)) : std::numeric_limits<int>::min();
}

double Highest(const QVariantMap& field)
{
    const QString max = QStringLiteral("max");
    return field.contains(max) ? Number(field.value(max)) : std::numeric_limits<int>::max();
}

std::optional<double> ParseWhole(const QVariant& value)
{
    if (IsNumber(value)) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::trunc(number))
            return number;
        return std::nullopt;
    }
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = IsAbsent(value) ? QString() : Text(value).trimmed();
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

QVariant OptionValue(const QVariant& option)
{
    if (option.typeId() != QMetaType::QVariantMap)
        return option;
    const QVariantMap described = option.toMap();
    return described.contains(QStringLiteral("value")) ? described.value(QStringLiteral("value"))
                                                        : described.value(QStringLiteral("label"));
}

int OptionIndex(const QVariantList& options, const QVariant& value)
{
    const QString wanted = Text(value);
    for (int i = 0; i < options.size(); ++i) {
        if (Text(OptionValue(options.at(i))) == wanted)
            return i;
    }
    return -1;
}

QVariantMap ValuesAfterPick(const QVariantMap& field, const QVariantMap& values, const QVariant& value)
{
    QVariantMap picked = values;
    picked.insert(Text(field.value(QStringLiteral("key"))), value);
    const QVariantMap extra =
        field.value(QStringLiteral("onSelect")).toMap().value(Text(value)).toMap();
    picked.insert(extra);
    return picked;
}

QStringList AsList(const QVariant& value)
{
    QStringList items;
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& item : value.toList())
            items.append(Text(item));
    } else {
        items = (IsAbsent(value) ? QString() : Text(value)).split(QLatin1Char(','));
    }
    QStringList seen;
    for (const QString& entry : items) {
        const QString item = entry.trimmed();
        if (!item.isEmpty() && !seen.contains(item))
            seen.append(item);
    }
    return seen;
}

QVariant StoredNumber(const QVariantMap& field, const QVariant& value)
{
    double number = ParseWhole(value).value_or(field.contains(kMin) ? Number(field.value(kMin)) : 0);
    number = std::min(std::max(number, Lowest(field)), Highest(field));
    return NumberValue(number);
}

QVariantMap InitialValues(const QVariantList& fields, const QVariantMap& stored)
{
    QVariantMap values;
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        if (FieldType(field) == QLatin1String("note"))
            continue;
        const QString key = Text(field.value(QStringLiteral("key")));
        values.insert(key, stored.contains(key) ? FromStored(field, stored.value(key)) : InitialValue(field));
    }
    return values;
}

}  // namespace form_rules
