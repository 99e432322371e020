#include "ua_value_conversion.h"

#include <QDateTime>

namespace ua {

namespace {

QVariant elementToQVariant(BuiltinType type, const QVariant &element)
{
    switch (type) {
    case BuiltinType::String:
    case BuiltinType::XmlElement: {
        const QByteArray bytes = element.toByteArray();
        return bytes.isNull() ? QVariant(QString()) : QVariant(QString::fromUtf8(bytes));
    }
    case BuiltinType::DateTime:
        return QDateTime::fromMSecsSinceEpoch(unixMsFromTicks(element.toLongLong()), Qt::UTC);
    case BuiltinType::NodeId:
        return element.value<NodeId>().toString();
    case BuiltinType::ExpandedNodeId:
        return element.value<ExpandedNodeId>().id.toString();
    case BuiltinType::QualifiedName: {
        const QualifiedName name = element.value<QualifiedName>();
        return QStringLiteral("%1:%2").arg(name.ns).arg(QString::fromUtf8(name.name));
    }
    case BuiltinType::LocalizedText:
        return QString::fromUtf8(element.value<LocalizedText>().text);
    case BuiltinType::Guid:
        return NodeId::guid(0, element.toByteArray()).toString().mid(2);
    case BuiltinType::Variant:
        return toQVariant(element.value<Variant>());
    default:
        return element;
    }
}

template <typename T>
std::optional<QVariant> integer(const QVariant &value, qint64 low, quint64 high)
{
    bool ok = false;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        if (low < 0) {
            const qint64 v = text.toLongLong(&ok);
            if (!ok || v < low || (v > 0 && static_cast<quint64>(v) > high))
                return std::nullopt;
            return QVariant::fromValue(static_cast<T>(v));
        }
        const quint64 v = text.toULongLong(&ok);
        if (!ok || v > high)
            return std::nullopt;
        return QVariant::fromValue(static_cast<T>(v));
    }
    if (low < 0) {
        const qint64 v = value.toLongLong(&ok);
        if (!ok || v < low || (v > 0 && static_cast<quint64>(v) > high))
            return std::nullopt;
        return QVariant::fromValue(static_cast<T>(v));
    }
    // An unsigned source cannot be negative, and above the signed range its
    // signed reading would look so.
    const int source = value.typeId();
    const bool unsignedSource = source == QMetaType::ULongLong || source == QMetaType::UInt ||
                                source == QMetaType::UShort || source == QMetaType::UChar;
    const quint64 v = value.toULongLong(&ok);
    if (!ok || v > high || (!unsignedSource && value.canConvert<qint64>() && value.toLongLong() < 0))
        return std::nullopt;
    return QVariant::fromValue(static_cast<T>(v));
}

std::optional<QVariant> elementFromQVariant(const QVariant &value, BuiltinType type)
{
    bool ok = true;
    switch (type) {
    case BuiltinType::Boolean: return QVariant(value.toBool());
    case BuiltinType::SByte: return integer<qint8>(value, INT8_MIN, INT8_MAX);
    case BuiltinType::Byte: return integer<quint8>(value, 0, UINT8_MAX);
    case BuiltinType::Int16: return integer<qint16>(value, INT16_MIN, INT16_MAX);
    case BuiltinType::UInt16: return integer<quint16>(value, 0, UINT16_MAX);
    case BuiltinType::Int32: return integer<qint32>(value, INT32_MIN, INT32_MAX);
    case BuiltinType::UInt32: return integer<quint32>(value, 0, UINT32_MAX);
    case BuiltinType::Int64: return integer<qint64>(value, INT64_MIN, INT64_MAX);
    case BuiltinType::UInt64: return integer<quint64>(value, 0, UINT64_MAX);
    case BuiltinType::Float: {
        const float v = value.toFloat(&ok);
        return ok ? std::optional<QVariant>(QVariant::fromValue(v)) : std::nullopt;
    }
    case BuiltinType::Double: {
        const double v = value.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant::fromValue(v)) : std::nullopt;
    }
    case BuiltinType::String: return QVariant::fromValue(value.toString().toUtf8());
    case BuiltinType::ByteString: return QVariant::fromValue(value.toByteArray());
    case BuiltinType::DateTime: {
        const QDateTime time = value.toDateTime();
        if (!time.isValid())
            return std::nullopt;
        return QVariant::fromValue<qint64>(ticksFromUnixMs(time.toMSecsSinceEpoch()));
    }
    case BuiltinType::NodeId: {
        const std::optional<NodeId> id = NodeId::parse(value.toString());
        return id ? std::optional<QVariant>(QVariant::fromValue(*id)) : std::nullopt;
    }
    case BuiltinType::LocalizedText:
        return QVariant::fromValue(LocalizedText{QByteArray(), value.toString().toUtf8()});
    default:
        return std::nullopt;
    }
}

}  // namespace

QVariant toQVariant(const Variant &value)
{
    if (value.isNull())
        return {};
    if (!value.array)
        return elementToQVariant(value.type, value.values.value(0));
    QVariantList list;
    list.reserve(value.values.size());
    for (const QVariant &element : value.values)
        list.append(elementToQVariant(value.type, element));
    return list;
}

std::optional<Variant> fromQVariant(const QVariant &value, BuiltinType type)
{
    Variant out;
    out.type = type;
    if (value.typeId() == QMetaType::QVariantList) {
        out.array = true;
        for (const QVariant &element : value.toList()) {
            const std::optional<QVariant> converted = elementFromQVariant(element, type);
            if (!converted)
                return std::nullopt;
            out.values.append(*converted);
        }
        return out;
    }
    const std::optional<QVariant> converted = elementFromQVariant(value, type);
    if (!converted)
        return std::nullopt;
    out.values = {*converted};
    return out;
}

}  // namespace ua
