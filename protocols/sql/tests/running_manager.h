#pragma once

#include "protocol_manager.h"
#include "test_support.h"

#include <QJsonObject>
#include <QSet>

#include <memory>

// A protocol manager that runs a configuration, its protocols on the
// manager's worker threads as in the service.
class RunningManager {
public:
    // Loads configuration and connects every protocol; true once all of
    // them report "Connected" within timeout_ms.
    bool Start(const QJsonObject& configuration, int timeout_ms)
    {
        manager = std::make_unique<ProtocolManager>();
        QObject::connect(manager.get(), &ProtocolManager::ProtocolStatusChanged, manager.get(),
                         [this](const QString& name, const QString& status, bool) {
                             if (status == "Connected")
                                 connected << name;
                         });
        if (manager->ReplaceConfiguration(configuration).outcome == ReplaceResult::Rejected)
            return false;
        manager->ConnectAllProtocols();
        return TestSupport::WaitUntil([&] { return connected.size() == configuration.size(); }, timeout_ms);
    }
    // Disconnects and deletes the protocols.
    void Stop() { manager.reset(); }
    ProtocolManager& Manager() { return *manager; }

private:
    std::unique_ptr<ProtocolManager> manager;
    QSet<QString> connected;
};
