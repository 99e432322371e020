#include "setting_parsers.h"

#include <QHostAddress>

#include <cmath>
#include <limits>

namespace Protocols {

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

std::optional<std::uint32_t> ParseIpv4(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Short forms such as "10.1" would parse as addresses; only dotted quads count.
    if (trimmed.count(QLatin1Char('.')) != 3)
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(trimmed) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

bool ReadIntSetting(const QMap<QString, QVariant>& settings, const QString& key, int minimum, int maximum,
                    int* out, QString* error)
{
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return Fail(error, QStringLiteral("%1 must be between %2 and %3")
                                  .arg(key, QString::number(minimum), QString::number(maximum)));
    if (out)
        *out = value;
    return true;
}

bool ParseBool(const QString& text, bool* out, QString* error)
{
    const QString word = text.trimmed().toLower();
    bool value = false;
    if (word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("on"))
        value = true;
    else if (word != QLatin1String("0") && word != QLatin1String("false") && word != QLatin1String("off"))
        return Fail(error, QStringLiteral("'%1' is not a BOOL value").arg(text));
    if (out)
        *out = value;
    return true;
}

template <typename T>
bool ParseSigned(const QString& text, T* out, QString* error)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return Fail(error, QStringLiteral("Value '%1' is outside the %2-bit signed range")
                               .arg(text, QString::number(std::numeric_limits<T>::digits + 1)));
    if (out)
        *out = static_cast<T>(value);
    return true;
}

template <typename T>
bool ParseUnsigned(const QString& text, T* out, QString* error)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value > std::numeric_limits<T>::max())
        return Fail(error, QStringLiteral("Value '%1' is outside the %2-bit unsigned range")
                               .arg(text, QString::number(std::numeric_limits<T>::digits)));
    if (out)
        *out = static_cast<T>(value);
    return true;
}

template bool ParseSigned<signed char>(const QString&, signed char*, QString*);
template bool ParseSigned<short>(const QString&, short*, QString*);
template bool ParseSigned<int>(const QString&, int*, QString*);
template bool ParseUnsigned<unsigned char>(const QString&, unsigned char*, QString*);
template bool ParseUnsigned<unsigned short>(const QString&, unsigned short*, QString*);
template bool ParseUnsigned<unsigned int>(const QString&, unsigned int*, QString*);

bool ParseReal(const QString& text, float* out, QString* error)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return Fail(error, QStringLiteral("'%1' is not a finite REAL value").arg(text));
    if (out)
        *out = static_cast<float>(value);
    return true;
}

} // namespace Protocols
