#pragma once

#include <QVariantList>
#include <QVariantMap>

namespace form_rules {

// What a protocol form's Save hands back: numbers, switches and lists in
// their own types; a number that was left empty or mistyped falls back as a
// stored one does. Notes and fields without a key hand back nothing.
QVariantMap ReturnedValues(const QVariantList& fields, const QVariantMap& values);

}  // namespace form_rules
