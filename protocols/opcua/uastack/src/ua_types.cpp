#include "ua_types.h"

#include <QDateTime>
#include <QHash>
#include <QtEndian>

namespace ua {

namespace {

const char *const k_builtin_names[] = {
    "Null",          "Boolean",        "SByte",         "Byte",          "Int16",           "UInt16",
    "Int32",         "UInt32",         "Int64",         "UInt64",        "Float",           "Double",
    "String",        "DateTime",       "Guid",          "ByteString",    "XmlElement",      "NodeId",
    "ExpandedNodeId", "StatusCode",    "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue",
    "Variant",       "DiagnosticInfo",
};
static_assert(sizeof k_builtin_names / sizeof k_builtin_names[0] == k_last_builtin_type + 1);

// Guid text is Data1-Data2-Data3-Data4[0..1]-Data4[2..7]; the first three groups are little-endian on the wire.
QString guidText(const QByteArray &b)
{
    const auto *p = reinterpret_cast<const uchar *>(b.constData());
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(qFromLittleEndian<quint32>(p), 8, 16, QLatin1Char('0'))
        .arg(qFromLittleEndian<quint16>(p + 4), 4, 16, QLatin1Char('0'))
        .arg(qFromLittleEndian<quint16>(p + 6), 4, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(b.mid(8, 2).toHex()), QString::fromLatin1(b.mid(10, 6).toHex()));
}

std::optional<QByteArray> parseGuid(const QString &text)
{
    const QStringList groups = text.split(QLatin1Char('-'));
    static const int widths[] = {8, 4, 4, 4, 12};
    if (groups.size() != 5)
        return std::nullopt;
    QByteArray hex;
    for (int i = 0; i < 5; ++i) {
        if (groups[i].size() != widths[i])
            return std::nullopt;
        hex += groups[i].toLatin1();
    }
    const QByteArray raw = QByteArray::fromHex(hex);
    if (raw.size() != 16 || raw.toHex() != hex.toLower())
        return std::nullopt;
    QByteArray wire(16, '\0');
    auto *w = reinterpret_cast<uchar *>(wire.data());
    const auto *r = reinterpret_cast<const uchar *>(raw.constData());
    qToLittleEndian(qFromBigEndian<quint32>(r), w);
    qToLittleEndian(qFromBigEndian<quint16>(r + 4), w + 4);
    qToLittleEndian(qFromBigEndian<quint16>(r + 6), w + 6);
    memcpy(w + 8, r + 8, 8);
    return wire;
}

}  // namespace

QString builtinTypeName(int id)
{
    if (id < 0 || id > k_last_builtin_type)
        return {};
    return QString::fromLatin1(k_builtin_names[id]);
}

std::optional<BuiltinType> builtinTypeFromName(const QString &name)
{
    for (int id = 1; id <= k_last_builtin_type; ++id)
        if (name == QLatin1String(k_builtin_names[id]))
            return static_cast<BuiltinType>(id);
    return std::nullopt;
}

NodeId NodeId::string(uint16_t ns, const QString &text)
{
    NodeId id;
    id.ns = ns;
    id.kind = String;
    id.bytes = text.toUtf8();
    if (id.bytes.isNull())
        id.bytes = QByteArray("");
    return id;
}

NodeId NodeId::opaque(uint16_t ns, const QByteArray &bytes)
{
    NodeId id;
    id.ns = ns;
    id.kind = Opaque;
    id.bytes = bytes;
    return id;
}

NodeId NodeId::guid(uint16_t ns, const QByteArray &sixteen_bytes)
{
    NodeId id;
    id.ns = ns;
    id.kind = Guid;
    id.bytes = sixteen_bytes;
    return id;
}

QString NodeId::toString() const
{
    const QString prefix = ns == 0 ? QString() : QStringLiteral("ns=%1;").arg(ns);
    switch (kind) {
    case Numeric:
        return prefix + QStringLiteral("i=%1").arg(numeric);
    case String:
        return prefix + QStringLiteral("s=") + QString::fromUtf8(bytes);
    case Guid:
        return prefix + QStringLiteral("g=") + guidText(bytes);
    case Opaque:
        return prefix + QStringLiteral("b=") + QString::fromLatin1(bytes.toBase64());
    }
    return {};
}

std::optional<NodeId> NodeId::parse(const QString &text)
{
    QString rest = text;
    uint16_t ns = 0;
    if (rest.startsWith(QLatin1String("ns="))) {
        const qsizetype semicolon = rest.indexOf(QLatin1Char(';'));
        if (semicolon < 0)
            return std::nullopt;
        bool ok = false;
        const uint value = rest.mid(3, semicolon - 3).toUInt(&ok);
        if (!ok || value > 0xFFFF)
            return std::nullopt;
        ns = static_cast<uint16_t>(value);
        rest = rest.mid(semicolon + 1);
    }
    if (rest.size() < 2 || rest[1] != QLatin1Char('='))
        return std::nullopt;
    const QString body = rest.mid(2);
    switch (rest[0].unicode()) {
    case 'i': {
        bool ok = false;
        const qulonglong value = body.toULongLong(&ok);
        if (!ok || value > 0xFFFFFFFFull || body.startsWith(QLatin1Char('+')))
            return std::nullopt;
        return NodeId(ns, static_cast<uint32_t>(value));
    }
    case 's':
        return NodeId::string(ns, body);
    case 'g': {
        const std::optional<QByteArray> wire = parseGuid(body);
        if (!wire)
            return std::nullopt;
        return NodeId::guid(ns, *wire);
    }
    case 'b': {
        const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || body.isEmpty())
            return std::nullopt;
        return NodeId::opaque(ns, *decoded);
    }
    default:
        return std::nullopt;
    }
}

size_t qHash(const NodeId &id, size_t seed)
{
    return qHashMulti(seed, id.ns, static_cast<int>(id.kind), id.numeric, id.bytes);
}

int64_t nowTicks()
{
    return ticksFromUnixMs(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace ua
