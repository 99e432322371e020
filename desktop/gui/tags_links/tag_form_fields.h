#pragma once

#include "protocol_data.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

// The data a tag form is made of: field descriptions that the dialog renders
// generically, the values it edits under the fields' keys, and what one
// protocol type's part of the form reads and writes.
namespace TagForm {

// A user-visible text of the tag forms, translated in the controller's context.
QString Tr(const char* text);

QVariantMap TextField(const QString& key, const QString& label, bool required, const QString& placeholder = {});
QVariantMap NumberField(const QString& key, const QString& label, bool required, int min, int max);
QVariantMap DecimalField(const QString& key, const QString& label);
QVariantMap ComboField(const QString& key, const QString& label, bool required, const QVariantList& options);
// The field shown only while the value under key equals (or, with
// equals false, differs from) expected.
QVariantMap ShownWhen(QVariantMap field, const QString& key, const QString& expected, bool equals = true);

// Options whose labels are translated: {label, stored value}.
QVariantList Options(std::initializer_list<std::pair<const char*, QVariant>> choices);
// Options shown and stored as the names themselves (codec and method names).
QVariantList NameOptions(const QStringList& names);

// The fields of one form in display order and their current values.
struct Form {
    QVariantList fields;
    QVariantMap values;

    void Add(const QVariantMap& field, const QVariant& value);
};

// What one protocol type's part of the form is built from.
struct Source {
    ProtocolType type = ProtocolType::Unknown;
    QVariantMap protocolSettings;
    QVariantMap tagSettings;
};

// One submission being turned into tag settings: data starts as the tag's
// stored settings and is changed in place.
struct Submission {
    ProtocolType type = ProtocolType::Unknown;
    QString tagName;
    QVariantMap protocolSettings;
    QVariantMap values;
    QVariantMap data;
};

// A protocol type's part of the tag form: its fields with their values, and
// its check and conversion of the submitted values (an error text, or empty
// once data holds the type's settings).
struct TypeForm {
    void (*addFields)(const Source& source, Form& form);
    QString (*apply)(Submission& submission);
};

// The part for a type; types of no family of their own address their tags
// by one "variable" text.
const TypeForm& ForType(ProtocolType type);

}  // namespace TagForm
