#include "json_line_protocol.h"

#include "json_tag_values.h"

namespace {

const QString kVariableKey = QStringLiteral("Variable");

}  // namespace

JsonLineProtocol::JsonLineProtocol(const ProtocolData& data, QObject* parent, char terminator)
    : ConnectionProtocolBase(data, parent), framer(terminator)
{
}

void JsonLineProtocol::ReceiveBytes(const QByteArray& bytes)
{
    bool dropped = false;
    const QList<QByteArray> lines = framer.Append(bytes, &dropped);
    if (dropped)
        ReportError(QStringLiteral("Received line too long"),
                    QStringLiteral("No line end within %1 bytes; the line was dropped")
                        .arg(Protocols::LineFramer::kMaxLineBytes),
                    QString());
    for (const QByteArray& line : lines)
        HandleLine(line);
}

void JsonLineProtocol::ClearPendingLine()
{
    framer.Clear();
}

void JsonLineProtocol::ApplyJsonObject(const QJsonObject& object)
{
    for (const QString& member : object.keys()) {
        const QString value = Protocols::JsonValueText(object.value(member));
        for (ProtocolTag& tag : protocolData.tags)
            if (tag.customData.value(kVariableKey).toString() == member)
                ReceivedData(value, tag);
    }
}

std::optional<QByteArray> JsonLineProtocol::EncodeTagWrite(const QString& tag, const QString& value) const
{
    const auto it = protocolData.tags.constFind(tag);
    if (it == protocolData.tags.constEnd())
        return std::nullopt;
    return Protocols::EncodeTagValue(it->customData.value(kVariableKey).toString(), value);
}
