#include "opc_ua_write_value.h"

#include "setting_parsers.h"

#include <cmath>
#include <optional>

namespace OpcUaWriteValue {

namespace {

using ua::BuiltinType;

bool IsWrittenTypeName(const QString& name)
{
    for (const char* accepted : {"String", "Int", "Float", "Double", "Boolean"})
        if (name.contains(QLatin1String(accepted)))
            return true;
    return false;
}

template <typename T, typename Parser>
std::optional<QVariant> Parsed(const QString& text, Parser parse)
{
    T value{};
    if (!parse(text, &value, nullptr))
        return std::nullopt;
    return QVariant::fromValue(value);
}

std::optional<QVariant> ValueOf(BuiltinType type, const QString& text)
{
    bool ok = false;
    switch (type) {
    case BuiltinType::Boolean:
        return Parsed<bool>(text, Protocols::ParseBool);
    case BuiltinType::Int16:
        return Parsed<short>(text, Protocols::ParseSigned<short>);
    case BuiltinType::UInt16:
        return Parsed<unsigned short>(text, Protocols::ParseUnsigned<unsigned short>);
    case BuiltinType::Int32:
        return Parsed<int>(text, Protocols::ParseSigned<int>);
    case BuiltinType::UInt32:
        return Parsed<unsigned int>(text, Protocols::ParseUnsigned<unsigned int>);
    case BuiltinType::Int64: {
        const qlonglong value = text.toLongLong(&ok, 10);
        return ok ? std::optional<QVariant>(QVariant::fromValue(value)) : std::nullopt;
    }
    case BuiltinType::UInt64: {
        // Handed over as its decimal text: a QVariant of an unsigned value
        // above the signed 64-bit range would read back as a negative number.
        const qulonglong value = text.toULongLong(&ok, 10);
        return ok ? std::optional<QVariant>(QString::number(value)) : std::nullopt;
    }
    case BuiltinType::Float:
        return Parsed<float>(text, Protocols::ParseReal);
    case BuiltinType::Double: {
        const double value = text.toDouble(&ok);
        return ok && std::isfinite(value) ? std::optional<QVariant>(value) : std::nullopt;
    }
    case BuiltinType::String:
        return QVariant(text);
    case BuiltinType::ByteString:
        return QVariant(text.toUtf8());
    default:
        return std::nullopt;
    }
}

}  // namespace

Converted Convert(const QString& dataType, const QString& text)
{
    const std::optional<BuiltinType> type = ua::builtinTypeFromName(dataType);
    if (!type || !IsWrittenTypeName(dataType))
        return {};
    const std::optional<QVariant> value = ValueOf(*type, text);
    if (!value)
        return {Outcome::Invalid, *type, {}};
    return {Outcome::Ready, *type, *value};
}

}  // namespace OpcUaWriteValue
