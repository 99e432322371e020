#include "forms/script_form_rules.h"

#include "forms/value_reading.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace form_rules {

namespace {

const QStringList kTextKeys{QStringLiteral("scriptPath"), QStringLiteral("scriptCommand"),
                            QStringLiteral("scriptInputs")};

}  // namespace

QVariantMap EmptyScriptFormValues()
{
    return {{QStringLiteral("scriptPath"), QString()},
            {QStringLiteral("scriptCommand"), QString()},
            {QStringLiteral("scriptInputs"), QString()},
            {QStringLiteral("scriptTimeout"), kDefaultScriptTimeoutMs},
            {QStringLiteral("scriptReturnType"), kDefaultScriptReturnType},
            {QStringLiteral("scriptEnabled"), true}};
}

QVariantMap ScriptFormValuesOf(const QVariantMap& values)
{
    QVariantMap script = EmptyScriptFormValues();
    for (auto it = script.begin(); it != script.end(); ++it) {
        const QVariant given = values.value(it.key());
        if (!IsAbsent(given))
            it.value() = given;
    }
    return script;
}

bool HasScriptText(const QVariantMap& values)
{
    return std::any_of(kTextKeys.cbegin(), kTextKeys.cend(),
                       [&values](const QString& key) { return !IsBlank(values.value(key)); });
}

bool ScriptTimeoutValid(const QVariantMap& values)
{
    const QVariant timeout = values.value(QStringLiteral("scriptTimeout"));
    return IsNumeric(timeout) && Number(timeout) > 0;
}

int TypedTimeout(const QString& text)
{
    const double number = LeadingWholeNumber(text).value_or(0);
    if (number < 1)
        return 1;
    return static_cast<int>(std::min<double>(number, std::numeric_limits<int>::max()));
}

QVariantList ScriptOutputTypes()
{
    const char* const labels[] = {"JSON", "String", "Number", "Raw"};
    QVariantList types;
    for (int value = 0; value <= kLastScriptReturnType; ++value)
        types.append(QVariantMap{{QStringLiteral("label"), QString::fromLatin1(labels[value])},
                                 {QStringLiteral("value"), value}});
    return types;
}

int ScriptOutputTypeIndex(const QVariant& value)
{
    const double number = Number(value);
    for (int index = 0; index <= kLastScriptReturnType; ++index) {
        if (number == index)
            return index;
    }
    return kDefaultScriptReturnType;
}

}  // namespace form_rules
