#pragma once

#include <QVariant>

#include <optional>

// A value read from a tag table as a number: its own conversion, else its
// text in the C locale, else in the system's locale; nothing when none of
// them reads it.
std::optional<double> DatasetNumber(const QVariant& value);
