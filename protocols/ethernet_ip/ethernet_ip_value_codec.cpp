#include "ethernet_ip_value_codec.h"

#include "setting_parsers.h"

#include <QtEndian>

#include <cstring>

namespace EthernetIpValueCodec {
namespace {

struct DataTypeInfo {
    const char* name;
    int width;
};

constexpr DataTypeInfo kDataTypes[] = {{"BOOL", 1}, {"SINT", 1}, {"USINT", 1}, {"INT", 2},
                                       {"UINT", 2}, {"DINT", 4}, {"UDINT", 4}, {"REAL", 4}};

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

int WidthOf(const QString& dataType)
{
    for (const DataTypeInfo& info : kDataTypes)
        if (dataType == info.name)
            return info.width;
    return 0;
}

template <typename T>
T Load(const char* at)
{
    return qFromLittleEndian<T>(at);
}

// Parses text with parse into T and stores it little-endian at `at`.
template <typename T, typename Parser>
bool ParseAndStore(Parser parse, const QString& text, char* at, QString* error)
{
    T value{};
    if (!parse(text, &value, error))
        return false;
    qToLittleEndian(value, at);
    return true;
}

// Parses text for the layout's type and writes its bytes at `at`.
bool EncodeAt(const TagLayout& layout, const QString& text, char* at, QString* error)
{
    const QString& type = layout.dataType;
    if (type == "BOOL") {
        bool on = false;
        if (!Protocols::ParseBool(text, &on, error))
            return false;
        const auto mask = static_cast<unsigned char>(1u << layout.bit);
        const auto byte = static_cast<unsigned char>(*at);
        *at = static_cast<char>(on ? (byte | mask) : (byte & ~mask));
        return true;
    }
    if (type == "SINT")
        return ParseAndStore<signed char>(Protocols::ParseSigned<signed char>, text, at, error);
    if (type == "USINT")
        return ParseAndStore<unsigned char>(Protocols::ParseUnsigned<unsigned char>, text, at, error);
    if (type == "INT")
        return ParseAndStore<short>(Protocols::ParseSigned<short>, text, at, error);
    if (type == "UINT")
        return ParseAndStore<unsigned short>(Protocols::ParseUnsigned<unsigned short>, text, at, error);
    if (type == "DINT")
        return ParseAndStore<int>(Protocols::ParseSigned<int>, text, at, error);
    if (type == "UDINT")
        return ParseAndStore<unsigned int>(Protocols::ParseUnsigned<unsigned int>, text, at, error);
    return ParseAndStore<float>(Protocols::ParseReal, text, at, error);
}

}  // namespace

QStringList DataTypes()
{
    QStringList names;
    for (const DataTypeInfo& info : kDataTypes)
        names << QString::fromLatin1(info.name);
    return names;
}

bool ResolveLayout(const ProtocolTag& tag, int assemblySize, TagLayout* layout, QString* error)
{
    if (!layout)
        return Fail(error, QStringLiteral("Tag layout is null"));
    if (tag.name.trimmed().isEmpty())
        return Fail(error, QStringLiteral("Tag name cannot be empty"));
    if (assemblySize <= 0 || assemblySize > kMaxAssemblySize)
        return Fail(error, QStringLiteral("Assembly size must be between 1 and %1 bytes").arg(kMaxAssemblySize));
    const QString assembly = tag.customData.value(QStringLiteral("Assembly")).toString();
    if (assembly != QLatin1String("Input") && assembly != QLatin1String("Output"))
        return Fail(error, QStringLiteral("Assembly must be Input or Output"));
    bool offsetOk = false;
    const int offset = tag.customData.value(QStringLiteral("Offset")).toInt(&offsetOk);
    const QString dataType = tag.customData.value(QStringLiteral("DataType")).toString().trimmed().toUpper();
    const int width = WidthOf(dataType);
    if (width <= 0 || assemblySize < width || !offsetOk || offset < 0 || offset > assemblySize - width)
        return Fail(error, QStringLiteral("Tag '%1' does not fit in the configured assembly").arg(tag.name));
    int bit = 0;
    if (dataType == "BOOL") {
        bool bitOk = false;
        bit = tag.customData.value(QStringLiteral("Bit"), 0).toInt(&bitOk);
        if (!bitOk || bit < 0 || bit > 7)
            return Fail(error, QStringLiteral("BOOL bit must be between 0 and 7"));
    }
    *layout = {assembly, dataType, offset, width, bit};
    return true;
}

bool ValidateTag(const ProtocolTag& tag, int assemblySize, QString* error)
{
    TagLayout discarded;
    return ResolveLayout(tag, assemblySize, &discarded, error);
}

bool Encode(const ProtocolTag& tag, const QString& text, QByteArray* image, QString* error)
{
    if (!image)
        return Fail(error, QStringLiteral("Assembly buffer is null"));
    TagLayout layout;
    if (!ResolveLayout(tag, static_cast<int>(image->size()), &layout, error))
        return false;
    // Parse into a scratch copy of the field so a refused value leaves the image untouched.
    char field[4];
    std::memcpy(field, image->constData() + layout.offset, static_cast<size_t>(layout.width));
    if (!EncodeAt(layout, text, field, error))
        return false;
    std::memcpy(image->data() + layout.offset, field, static_cast<size_t>(layout.width));
    return true;
}

bool DecodeLayout(const TagLayout& layout, const QByteArray& bytes, QString* value, QString* error)
{
    if (!value)
        return Fail(error, QStringLiteral("Output value is null"));
    if (layout.width <= 0 || layout.offset < 0 || layout.offset > bytes.size() - layout.width)
        return Fail(error, QStringLiteral("Tag at offset %1 lies beyond the received %2-byte assembly")
                               .arg(layout.offset)
                               .arg(bytes.size()));
    const char* at = bytes.constData() + layout.offset;
    const QString& type = layout.dataType;
    if (type == "BOOL")
        *value = (static_cast<unsigned char>(*at) >> layout.bit) & 1u ? QStringLiteral("1") : QStringLiteral("0");
    else if (type == "SINT")
        *value = QString::number(Load<qint8>(at));
    else if (type == "USINT")
        *value = QString::number(Load<quint8>(at));
    else if (type == "INT")
        *value = QString::number(Load<qint16>(at));
    else if (type == "UINT")
        *value = QString::number(Load<quint16>(at));
    else if (type == "DINT")
        *value = QString::number(Load<qint32>(at));
    else if (type == "UDINT")
        *value = QString::number(Load<quint32>(at));
    else if (type == "REAL")
        *value = QString::number(static_cast<double>(Load<float>(at)), 'g', 9);
    else
        return Fail(error, QStringLiteral("Unsupported data type '%1'").arg(layout.dataType));
    return true;
}

bool Decode(const ProtocolTag& tag, const QByteArray& bytes, QString* value, QString* error)
{
    TagLayout layout;
    return ResolveLayout(tag, static_cast<int>(bytes.size()), &layout, error) &&
           DecodeLayout(layout, bytes, value, error);
}

}  // namespace EthernetIpValueCodec
