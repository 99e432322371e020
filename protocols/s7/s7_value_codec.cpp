#include "s7_value_codec.h"

#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "setting_parsers.h"

namespace {

constexpr int kMaxDbNumber = 65535;
constexpr int kMaxOffset = 65535;
constexpr int kMaxStringLength = 254;
constexpr int kByteAreaLimit = 65536;
constexpr int kCounterAreaLimit = 131072;

using Protocols::Fail;

// Width of the fixed-width types; 0 for any other name.
int FixedWidth(const QString& type)
{
    if (type == QLatin1String("BOOL") || type == QLatin1String("BYTE"))
        return 1;
    if (type == QLatin1String("WORD") || type == QLatin1String("INT"))
        return 2;
    if (type == QLatin1String("DWORD") || type == QLatin1String("DINT") || type == QLatin1String("REAL"))
        return 4;
    return 0;
}

// The shortest text that reads back as the same float, so a value read again compares equal.
QString RealToText(float value)
{
    const double wide = value;
    QString text;
    for (int precision = 1; precision <= 9; ++precision) {
        text = QString::number(wide, 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return text;
}

bool IntSetting(const ProtocolTag& tag, const char* key, int fallback, bool has_default, int minimum, int maximum,
                int* out)
{
    const QVariant value = tag.customData.value(QLatin1String(key));
    if (!value.isValid() && has_default) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return false;
    *out = number;
    return true;
}

std::uint32_t ReadBigEndian(const char* p, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<std::uint8_t>(p[i]);
    return value;
}

void WriteBigEndian(char* p, int width, std::uint32_t value)
{
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        p[i] = static_cast<char>(value & 0xFF);
}

// Position of the tag in a buffer that starts at base, or -1 when it does not lie inside.
int PositionIn(const S7ValueCodec::TagLayout& layout, int size, int base)
{
    // A layout made by hand may claim fewer bytes than its type touches.
    const int touched = std::max({layout.width, FixedWidth(layout.dataType),
                                  layout.dataType == QLatin1String("STRING") ? 2 : 0});
    const int position = S7ValueCodec::BytePosition(layout) - base;
    if (layout.width < 1 || position < 0 || position + touched > size)
        return -1;
    return position;
}

// The largest REAL reads as "3.40282347e+38", which as a double lies a little above the largest float.
// Texts that round to the largest float in single precision (below the midpoint to the next power of
// two, which rounds to infinity) are that float, so every value read from a PLC can be written back.
bool ParseRealText(const QString& text, float* out, QString* error)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = kLargest + 0x1p103;  // half a unit in the last place above it
    bool ok = false;
    const double wide = text.toDouble(&ok);
    if (ok && std::fabs(wide) > kLargest && std::fabs(wide) < kRoundsToInfinity) {
        *out = static_cast<float>(std::copysign(kLargest, wide));
        return true;
    }
    return Protocols::ParseReal(text, out, error);
}

// Parses text for a fixed-width number type into its unsigned bit pattern.
bool ParseNumber(const QString& type, const QString& text, std::uint32_t* bits, QString* error)
{
    if (type == QLatin1String("BYTE")) {
        unsigned char v = 0;
        return Protocols::ParseUnsigned(text, &v, error) && ((*bits = v), true);
    }
    if (type == QLatin1String("WORD")) {
        unsigned short v = 0;
        return Protocols::ParseUnsigned(text, &v, error) && ((*bits = v), true);
    }
    if (type == QLatin1String("DWORD")) {
        unsigned int v = 0;
        return Protocols::ParseUnsigned(text, &v, error) && ((*bits = v), true);
    }
    if (type == QLatin1String("INT")) {
        short v = 0;
        return Protocols::ParseSigned(text, &v, error) && ((*bits = static_cast<std::uint16_t>(v)), true);
    }
    if (type == QLatin1String("DINT")) {
        int v = 0;
        return Protocols::ParseSigned(text, &v, error) && ((*bits = static_cast<std::uint32_t>(v)), true);
    }
    float v = 0;
    if (!ParseRealText(text, &v, error))
        return false;
    std::memcpy(bits, &v, sizeof v);
    return true;
}

} // namespace

QStringList S7ValueCodec::Areas()
{
    return {QStringLiteral("DB"), QStringLiteral("I"), QStringLiteral("Q"),
            QStringLiteral("M"),  QStringLiteral("T"), QStringLiteral("C")};
}

QStringList S7ValueCodec::DataTypes()
{
    return {QStringLiteral("BOOL"), QStringLiteral("BYTE"), QStringLiteral("WORD"), QStringLiteral("INT"),
            QStringLiteral("DWORD"), QStringLiteral("DINT"), QStringLiteral("REAL"), QStringLiteral("STRING")};
}

bool S7ValueCodec::AreaFromName(const QString& name, Area* area)
{
    const int index = Areas().indexOf(name.trimmed().toUpper());
    if (index < 0 || area == nullptr)
        return false;
    *area = static_cast<Area>(index);
    return true;
}

QString S7ValueCodec::AreaName(Area area)
{
    return Areas().value(static_cast<int>(area));
}

std::uint8_t S7ValueCodec::AreaCode(Area area)
{
    static constexpr std::array<std::uint8_t, 6> kCodes = {0x84, 0x81, 0x82, 0x83, 0x1D, 0x1C};
    const auto index = static_cast<std::size_t>(area);
    return index < kCodes.size() ? kCodes[index] : 0;
}

int S7ValueCodec::BytePosition(const TagLayout& layout)
{
    return layout.area == Area::T || layout.area == Area::C ? 2 * layout.offset : layout.offset;
}

bool S7ValueCodec::ResolveLayout(const ProtocolTag& tag, TagLayout* layout, QString* error)
{
    if (layout == nullptr)
        return Fail(error, QStringLiteral("Tag layout is null"));
    const QString name = tag.name.trimmed();
    if (name.isEmpty())
        return Fail(error, QStringLiteral("Tag name cannot be empty"));
    TagLayout result;
    if (!AreaFromName(tag.customData.value(QStringLiteral("Area")).toString(), &result.area))
        return Fail(error, QStringLiteral("Tag '%1': Area must be one of %2").arg(name, Areas().join(QStringLiteral(", "))));
    if (result.area == Area::DB &&
        !IntSetting(tag, "DbNumber", 0, false, 1, kMaxDbNumber, &result.dbNumber))
        return Fail(error, QStringLiteral("Tag '%1': DbNumber must be between 1 and %2").arg(name).arg(kMaxDbNumber));
    if (!IntSetting(tag, "Offset", 0, false, 0, kMaxOffset, &result.offset))
        return Fail(error, QStringLiteral("Tag '%1': Offset must be between 0 and %2").arg(name).arg(kMaxOffset));
    result.dataType = tag.customData.value(QStringLiteral("DataType")).toString().trimmed().toUpper();
    const bool counted = result.area == Area::T || result.area == Area::C;
    if (counted) {
        if (result.dataType != QLatin1String("WORD"))
            return Fail(error, QStringLiteral("Tag '%1': timers and counters only support WORD").arg(name));
        result.width = 2;
    } else if (result.dataType == QLatin1String("STRING")) {
        int length = 0;
        if (!IntSetting(tag, "Length", kMaxStringLength, true, 1, kMaxStringLength, &length))
            return Fail(error,
                        QStringLiteral("Tag '%1': STRING Length must be between 1 and %2").arg(name).arg(kMaxStringLength));
        result.width = length + 2;
    } else {
        result.width = FixedWidth(result.dataType);
        if (result.width == 0)
            return Fail(error, QStringLiteral("Tag '%1': unsupported data type '%2'").arg(name, result.dataType));
    }
    if (BytePosition(result) + result.width > (counted ? kCounterAreaLimit : kByteAreaLimit))
        return Fail(error, QStringLiteral("Tag '%1' ends beyond the addressable area").arg(name));
    if (result.dataType == QLatin1String("BOOL") && !IntSetting(tag, "Bit", 0, true, 0, 7, &result.bit))
        return Fail(error, QStringLiteral("Tag '%1': BOOL bit must be between 0 and 7").arg(name));
    const QVariant access = tag.customData.value(QStringLiteral("Access"), QString::fromLatin1(kAccessReadOnly));
    const QString accessText = access.toString();
    if (accessText != QLatin1String(kAccessReadOnly) && accessText != QLatin1String(kAccessReadWrite))
        return Fail(error, QStringLiteral("Tag '%1': Access must be %2 or %3")
                               .arg(name, QLatin1String(kAccessReadOnly), QLatin1String(kAccessReadWrite)));
    result.writable = accessText == QLatin1String(kAccessReadWrite);
    *layout = result;
    return true;
}

bool S7ValueCodec::Decode(const TagLayout& layout, const QByteArray& bytes, int base, QString* value, QString* error)
{
    if (value == nullptr)
        return Fail(error, QStringLiteral("Output value is null"));
    const int at = PositionIn(layout, static_cast<int>(bytes.size()), base);
    if (at < 0)
        return Fail(error,
                    QStringLiteral("Tag at offset %1 lies outside the %2 bytes read").arg(layout.offset).arg(bytes.size()));
    const char* p = bytes.constData() + at;
    const QString& type = layout.dataType;
    if (type == QLatin1String("BOOL")) {
        *value = (static_cast<std::uint8_t>(p[0]) >> layout.bit & 1) != 0 ? QStringLiteral("1") : QStringLiteral("0");
    } else if (type == QLatin1String("BYTE") || type == QLatin1String("WORD") || type == QLatin1String("DWORD")) {
        *value = QString::number(ReadBigEndian(p, FixedWidth(type)));
    } else if (type == QLatin1String("INT")) {
        *value = QString::number(static_cast<std::int16_t>(ReadBigEndian(p, 2)));
    } else if (type == QLatin1String("DINT")) {
        *value = QString::number(static_cast<std::int32_t>(ReadBigEndian(p, 4)));
    } else if (type == QLatin1String("REAL")) {
        const std::uint32_t bits = ReadBigEndian(p, 4);
        float real = 0;
        std::memcpy(&real, &bits, sizeof real);
        *value = RealToText(real);
    } else if (type == QLatin1String("STRING")) {
        const int length = std::min(layout.width - 2, static_cast<int>(static_cast<std::uint8_t>(p[1])));
        *value = QString::fromLatin1(p + 2, length);
    } else {
        return Fail(error, QStringLiteral("Unsupported data type '%1'").arg(type));
    }
    return true;
}

bool S7ValueCodec::Encode(const TagLayout& layout, const QString& value, QByteArray* bytes, int base, QString* error)
{
    if (bytes == nullptr)
        return Fail(error, QStringLiteral("Memory buffer is null"));
    const int at = PositionIn(layout, static_cast<int>(bytes->size()), base);
    if (at < 0)
        return Fail(error, QStringLiteral("Tag at offset %1 lies outside the %2-byte buffer")
                               .arg(layout.offset)
                               .arg(bytes->size()));
    const QString& type = layout.dataType;
    if (type == QLatin1String("BOOL")) {
        bool on = false;
        if (!Protocols::ParseBool(value, &on, error))
            return false;
        const auto mask = static_cast<char>(1 << layout.bit);
        char& byte = (*bytes)[at];
        byte = static_cast<char>(on ? (byte | mask) : (byte & ~mask));
        return true;
    }
    if (type == QLatin1String("STRING")) {
        const QByteArray text = value.toLatin1();
        const int capacity = layout.width - 2;
        if (text.size() > capacity)
            return Fail(error, QStringLiteral("Text is %1 characters but the STRING holds %2").arg(text.size()).arg(capacity));
        char* p = bytes->data() + at;
        p[0] = static_cast<char>(capacity);
        p[1] = static_cast<char>(text.size());
        std::memset(p + 2, 0, static_cast<std::size_t>(capacity));
        std::memcpy(p + 2, text.constData(), static_cast<std::size_t>(text.size()));
        return true;
    }
    const int width = FixedWidth(type);
    if (width == 0)
        return Fail(error, QStringLiteral("Unsupported data type '%1'").arg(type));
    std::uint32_t bits = 0;
    if (!ParseNumber(type, value, &bits, error))
        return false;
    WriteBigEndian(bytes->data() + at, width, bits);
    return true;
}
