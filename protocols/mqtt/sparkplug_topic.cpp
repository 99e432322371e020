#include "sparkplug_topic.h"

namespace SparkplugTopic {

bool IsValidId(const QString& id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('+'))
        && !id.contains(QLatin1Char('#'));
}

QString Build(const QString& group, const QString& messageType, const QString& edgeNode, const QString& device)
{
    // One multi-argument arg() pass, so a '%' inside an identifier is never
    // substituted again.
    QString topic = QStringLiteral("%1/%2/%3/%4")
                        .arg(QString::fromLatin1(kNamespace), group, messageType, edgeNode);
    if (!device.isEmpty()) {
        topic += QLatin1Char('/') + device;
    }
    return topic;
}

}  // namespace SparkplugTopic
