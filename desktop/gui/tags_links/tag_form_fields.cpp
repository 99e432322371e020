#include "tags_links/tag_form_fields.h"

#include <QCoreApplication>

namespace TagForm {

namespace {

QVariantMap Field(const QString& key, const QString& label, const char* type, bool required)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("label"), label},
            {QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("required"), required}};
}

}  // namespace

QString Tr(const char* text)
{
    return QCoreApplication::translate("TagsLinkController", text);
}

QVariantMap TextField(const QString& key, const QString& label, bool required, const QString& placeholder)
{
    QVariantMap field = Field(key, label, "text", required);
    if (!placeholder.isEmpty())
        field.insert(QStringLiteral("placeholder"), placeholder);
    return field;
}

QVariantMap NumberField(const QString& key, const QString& label, bool required, int min, int max)
{
    QVariantMap field = Field(key, label, "number", required);
    field.insert(QStringLiteral("min"), min);
    field.insert(QStringLiteral("max"), max);
    return field;
}

QVariantMap DecimalField(const QString& key, const QString& label)
{
    return Field(key, label, "decimal", false);
}

QVariantMap ComboField(const QString& key, const QString& label, bool required, const QVariantList& options)
{
    QVariantMap field = Field(key, label, "combo", required);
    field.insert(QStringLiteral("options"), options);
    return field;
}

QVariantMap ShownWhen(QVariantMap field, const QString& key, const QString& expected, bool equals)
{
    field.insert(QStringLiteral("visibleWhen"),
                 QVariantMap{{QStringLiteral("key"), key},
                             {equals ? QStringLiteral("equals") : QStringLiteral("notEquals"), expected}});
    return field;
}

QVariantList Options(std::initializer_list<std::pair<const char*, QVariant>> choices)
{
    QVariantList options;
    for (const auto& [label, value] : choices)
        options.append(QVariantMap{{QStringLiteral("label"), Tr(label)}, {QStringLiteral("value"), value}});
    return options;
}

QVariantList NameOptions(const QStringList& names)
{
    QVariantList options;
    for (const QString& name : names)
        options.append(QVariantMap{{QStringLiteral("label"), name}, {QStringLiteral("value"), name}});
    return options;
}

void Form::Add(const QVariantMap& field, const QVariant& value)
{
    fields.append(field);
    values.insert(field.value(QStringLiteral("key")).toString(), value);
}

}  // namespace TagForm
