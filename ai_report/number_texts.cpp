#include "number_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace AiReport {

qint64 RoundToWhole(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (rounded >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (rounded < -kLimit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

QString FormatPercent(double share, const QLocale& locale)
{
    const double clamped = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
    return QStringLiteral("%1 %").arg(locale.toString(double(RoundToWhole(clamped * 100.0)), 'f', 0));
}

QString FormatSignificant(double value, const QLocale& locale)
{
    if (!std::isfinite(value))
        return QStringLiteral("-");
    const double magnitude = std::fabs(value);
    if (value == 0.0 || magnitude >= 100.0)
        return locale.toString(std::round(value), 'f', 0);
    const int decimals = std::min(4, 2 - int(std::floor(std::log10(magnitude))));
    return locale.toString(value, 'f', decimals);
}

QString JsonText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QLocale::c().toString(value.toDouble(), 'g', 10);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("-");
    }
}

}  // namespace AiReport
