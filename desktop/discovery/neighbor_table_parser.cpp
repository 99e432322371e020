#include "neighbor_table_parser.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>

QList<DiscoveredDevice> parseNeighborTable(const QString& output)
{
    static const QRegularExpression ipPattern(QStringLiteral("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b"));
    static const QRegularExpression macPattern(QStringLiteral("(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}"));
    // Linux prints "<incomplete>", BSD-style tools "(incomplete)".
    static const QRegularExpression unresolved(QStringLiteral("[<(]incomplete[>)]"));

    QHash<QString, DiscoveredDevice> byAddress;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.contains(unresolved))
            continue;
        const QRegularExpressionMatch ipMatch = ipPattern.match(line);
        if (!ipMatch.hasMatch())
            continue;
        const QHostAddress address(ipMatch.captured(0));
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        DiscoveredDevice device;
        device.ipAddress = address.toString();
        const QRegularExpressionMatch macMatch = macPattern.match(line);
        if (macMatch.hasMatch())
            device.macAddress = macMatch.captured(0);
        if (!device.ipAddress.isEmpty())
            byAddress.insert(device.ipAddress, device);
    }
    return byAddress.values();
}
