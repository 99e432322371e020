#include "forms/returned_values.h"

#include "forms/field_checks.h"
#include "forms/field_values.h"
#include "forms/value_reading.h"

namespace form_rules {

QVariantMap ReturnedValues(const QVariantList& fields, const QVariantMap& values)
{
    QVariantMap returned;
    for (const QVariant& entry : fields) {
        const QVariantMap field = entry.toMap();
        const QVariant key = field.value(QStringLiteral("key"));
        const QString type = field.value(QStringLiteral("type")).toString();
        if (!Truthy(key) || type == QLatin1String("note"))
            continue;
        const QVariant value = values.value(Text(key));
        QVariant handed = value;
        if (type == QLatin1String("number"))
            handed = IsEmpty(field, value) || !NumberInRange(field, value) ? StoredNumber(field, value)
                                                                             : NumberValue(*ParseWhole(value));
        else if (type == QLatin1String("switch"))
            handed = AsBoolean(value);
        else if (type == QLatin1String("multiselect"))
            handed = AsList(value);
        returned.insert(Text(key), handed);
    }
    return returned;
}

}  // namespace form_rules
