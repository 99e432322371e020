#pragma once

#include "runtime_controller.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <functional>

// The JSON commands of kv_runtime, run against one controller: each command
// line gets one JSON answer line; the controller's signals go out as event
// lines.
class RuntimeCommands : public QObject {
    Q_OBJECT

public:
    using Finish = std::function<void()>;

    RuntimeCommands(runtime::RuntimeController& controller, Finish shutdown, QObject* parent = nullptr);

    // Runs every complete line of the chunk in this turn of the event loop.
    void Feed(const QByteArray& chunk);

    static void Print(const QJsonObject& line);
    static QJsonObject ReportToJson(const runtime::ShutdownReport& report);

private:
    QJsonObject Run(const QJsonObject& command);

    runtime::RuntimeController& controller;
    Finish shutdown;
    QByteArray pending;
};
