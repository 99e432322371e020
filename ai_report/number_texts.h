#pragma once

#include <QJsonValue>
#include <QLocale>
#include <QString>

namespace AiReport {

// Rounds halves away from zero and saturates at the 64-bit bounds; NaN gives 0.
qint64 RoundToWhole(double value);

// "%1 %": the share clamped to 0..1, as a whole percentage in the locale.
QString FormatPercent(double share, const QLocale& locale);

// About three significant digits in fixed notation; "-" when not finite.
QString FormatSignificant(double value, const QLocale& locale);

// Display text of any JSON value: strings unchanged, numbers with 10
// significant digits in the C locale, "-" for null, compact JSON otherwise.
QString JsonText(const QJsonValue& value);

}  // namespace AiReport
