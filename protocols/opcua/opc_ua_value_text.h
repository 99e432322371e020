#pragma once

#include <QString>
#include <QVariant>

// The one text of a value the server reports, as tags carry it: numbers in
// decimal (a Float in its shortest single-precision form, so 0.1 stays
// "0.1"), booleans as "true" or "false", and the empty text for arrays and
// other values without a text form.
namespace OpcUaValueText {

QString Of(const QVariant& value);

}  // namespace OpcUaValueText
