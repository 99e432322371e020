#pragma once

#include "protocol_data.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace TestSupport {

// Processes events until condition holds or timeout_ms passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 5000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Processes events for ms milliseconds.
inline void Spin(int ms)
{
    WaitUntil([] { return false; }, ms);
}

inline ProtocolTag MakeTag(const QString& name, const QMap<QString, QVariant>& settings = {})
{
    ProtocolTag tag;
    tag.name = name;
    tag.customData = settings;
    return tag;
}

inline ProtocolTagLink MakeLink(const QString& protocol, const QString& tag,
                                const QMap<QString, QVariant>& script_config = {})
{
    return {ProtocolTagLink::MakeLinkName(protocol, tag), protocol, tag, script_config};
}

}  // namespace TestSupport
