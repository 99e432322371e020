#pragma once

#include "protocol_data.h"

#include <QString>

// The status texts the window shows for a protocol's stored state; an
// unknown state gives an empty text.
inline QString StatusText(ProtocolStatus status)
{
    switch (status) {
    case ProtocolStatus::NotConnected: return QStringLiteral("Disconnected");
    case ProtocolStatus::Connected: return QStringLiteral("Connected");
    case ProtocolStatus::Failed: return QStringLiteral("Error");
    }
    return QString();
}
