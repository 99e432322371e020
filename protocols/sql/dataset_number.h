#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// A value read from a tag table as a number: its own conversion, else its
// text in the C locale, else in the system's locale; nothing when none of
// them reads it.
std::optional<double> DatasetNumber(const QVariant& value);

// QString::toDouble, reading plain decimal text ("-12.5") without the locale
// machinery behind it: the history reads run this for every stored value.
double DecimalTextToDouble(const QString& text, bool* ok);
