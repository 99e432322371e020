#include "opc_ua_node_id.h"

#include <QRegularExpression>

namespace OpcUa {

bool ParseTagNodeId(const QString& text, quint16 default_namespace, ua::NodeId* id)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (const std::optional<ua::NodeId> standard = ua::NodeId::parse(trimmed)) {
        *id = *standard;
        return true;
    }
    const auto namespaceOf = [default_namespace](const QRegularExpressionMatch& match) {
        bool ok = false;
        const uint ns = match.captured(1).toUInt(&ok);
        return ok && ns < 65536 ? static_cast<quint16>(ns) : default_namespace;
    };
    static const QRegularExpression stringForm(QStringLiteral(R"(^\s*(?:ns\s*=\s*(\d+)\s*;\s*)?s\s*=\s*(.+)\s*$)"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = stringForm.match(trimmed); match.hasMatch()) {
        *id = ua::NodeId::string(namespaceOf(match), match.captured(2));
        return true;
    }
    static const QRegularExpression numericForm(QStringLiteral(R"(^\s*(?:ns\s*=\s*(\d+)\s*;\s*)?i\s*=\s*(\d+)\s*$)"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = numericForm.match(trimmed); match.hasMatch()) {
        bool ok = false;
        const qulonglong number = match.captured(2).toULongLong(&ok);
        if (!ok || number > 0xFFFFFFFFull)
            return false;
        *id = ua::NodeId(namespaceOf(match), static_cast<quint32>(number));
        return true;
    }
    *id = ua::NodeId::string(default_namespace, trimmed);
    return true;
}

}  // namespace OpcUa
