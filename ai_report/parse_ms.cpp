#include "parse_ms.h"

#include <QDateTime>

namespace AiReport {

qint64 ParseMs(const QString& text)
{
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed.toMSecsSinceEpoch();
    }
    return -1;
}

}  // namespace AiReport
