// Runs the event loop until a condition holds or the time is up, driving a server's iterate passes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "ua_server.h"

namespace uastack_test {

inline bool waitUntil(const std::function<bool()> &done, int timeout_ms, ua::Server *server = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (server)
            server->iterate();
        QThread::usleep(200);
    }
    return true;
}

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

}  // namespace uastack_test
