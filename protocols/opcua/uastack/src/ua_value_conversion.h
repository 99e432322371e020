// Between the wire's variants and Qt values, for programs that speak in QVariant.
#pragma once

#include <QVariant>

#include "ua_types.h"

namespace ua {

// Numbers keep their width, String becomes QString, DateTime QDateTime (UTC), ByteString QByteArray,
// node ids, qualified names and localized texts their text; arrays become QVariantList.
QVariant toQVariant(const Variant &value);

// The value as the given built-in type; a QVariantList gives an array. Nothing when the value cannot be
// converted to that type.
std::optional<Variant> fromQVariant(const QVariant &value, BuiltinType type);

}  // namespace ua
