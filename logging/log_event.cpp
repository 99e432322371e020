#include "log_event.h"

#include <QStringList>

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
}

QString LevelForEvent(LogEventType type)
{
    return type == LogEventType::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

QString LevelForEvent(const LogEvent& event)
{
    if (event.type == LogEventType::ProtocolStatusChanged
        && event.status.compare(QLatin1String("Error"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("ERROR");
    }
    return LevelForEvent(event.type);
}

QString LogEvent::ToLine() const
{
    QString line = QStringLiteral("[%1] [protocol name %2] [type=%3] [LEVEL=%4]")
                       .arg(time.toString(kTimeFormat), protocol, protocolType, LevelForEvent(*this));
    switch (type) {
    case LogEventType::Error: {
        line += QStringLiteral(" [ERROR] ") + message;
        QStringList parts;
        if (!code.isEmpty())
            parts << QStringLiteral("code=") + code;
        if (!details.isEmpty())
            parts << QStringLiteral("details=") + details;
        if (!parts.isEmpty())
            line += QStringLiteral(" (") + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
        break;
    }
    case LogEventType::TagValueChanged:
        line += QStringLiteral(" [TAG=") + tag + QStringLiteral("] value=") + value;
        break;
    case LogEventType::ProtocolStatusChanged:
        line += QStringLiteral(" status=") + status;
        break;
    }
    return line;
}
