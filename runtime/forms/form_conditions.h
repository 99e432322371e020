#pragma once

#include <QVariant>
#include <QVariantMap>

// When a form field is shown and when it must be filled: a field may carry
// "visibleWhen" and "requiredWhen", each {"key", "equals"} or {"key",
// "notEquals"}, read against the form's current values.
namespace form_rules {

// Whether the condition holds. No condition (or one without a key) always
// holds; an expected boolean, or none at all, compares the value as a switch
// (so "equals" left out means "switched on"); any other expected value
// compares as text, case and all.
bool ConditionHolds(const QVariant& condition, const QVariantMap& values);

// A field with "visible": false is never shown.
bool FieldVisible(const QVariantMap& field, const QVariantMap& values);
// A note is never required; "requiredWhen" decides over "required".
bool FieldRequired(const QVariantMap& field, const QVariantMap& values);

}  // namespace form_rules
