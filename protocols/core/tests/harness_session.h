#pragma once

#include "protocol_manager.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <memory>

// The running part of kv_harness: a protocol manager loaded from a
// configuration, every value change, status change and logged error printed
// as one JSON object per line, and "publish" commands read from a file
// descriptor.
class HarnessSession : public QObject {
    Q_OBJECT

public:
    HarnessSession();
    ~HarnessSession() override;

    // Creates the configured protocols and connects them; false (with the
    // reason printed) when the configuration is refused.
    bool Load(const QJsonObject& protocols);
    // Reads command lines from fd until end of input.
    void ReadCommands(int fd);
    // Disconnects every protocol, waiting at most timeout_ms, and closes
    // them; false when one had not disconnected by then (and was left).
    bool Shutdown(int timeout_ms);

    // Prints one event line; safe from any thread.
    static void Print(const QJsonObject& event);

signals:
    void InputEnded();

private:
    void WatchCreatedProtocols();
    void ReadAvailableInput();
    void RunCommand(const QString& line);
    void Publish(const QString& protocol, const QString& tag, const QString& value, const QString& sender);

    std::unique_ptr<ProtocolManager> manager;
    QHash<QString, QPointer<ProtocolIf>> protocols;
    std::unique_ptr<QSocketNotifier> input;
    QByteArray pending;
};
