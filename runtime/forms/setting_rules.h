#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// What a protocol form's fields accept of a value handed in whole, by the
// window's form, a scan result, a hand-edited call or a client of the
// service: the same rules wherever the value comes from, so that the service
// refuses what the window refuses.
namespace form_rules {

// Longest text a setting may hold.
inline constexpr int kMaxTextLength = 1024;
// The message for a text longer than kMaxTextLength.
QString TextLengthMessage();

// A setting a protocol's form refuses: the field's key and label, and the
// rule it breaks as the form words it.
struct RefusedSetting {
    QString key;
    QString label;
    QString rule;
};

// The rule a value given for field breaks, or empty: a number must be a
// whole one within the field's limits, a choice one of the options offered,
// a single value neither null, a list nor an object, a text no longer than
// kMaxTextLength. An absent value breaks none; null is no value the form
// sends, and breaks the rule of every field but a switch, a list or a note.
QString ValueProblem(const QVariantMap& field, const QVariant& value);

// The first field, in the schema's order, whose value in values breaks its
// rule. Fields without a value in values are not looked at.
std::optional<RefusedSetting> RefusedValue(const QVariantList& fields, const QVariantMap& values);

// The first shown, required field without a default that values leave
// empty; the field's default stands in for an absent value when deciding
// what is shown.
std::optional<RefusedSetting> MissingRequired(const QVariantList& fields, const QVariantMap& values);

}  // namespace form_rules
