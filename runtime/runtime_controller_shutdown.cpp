// The runtime controller's shutdown: its named steps in order.
#include "runtime_controller.h"

#include "log_manager.h"
#include "protocol_manager.h"

#include <QEventLoop>
#include <QFutureWatcher>

namespace runtime {

namespace {

using Outcome = ShutdownCoordinator::StepOutcome;

// Waits for the future in a local event loop, so timers, queued signals and
// requests of this thread keep running meanwhile.
DisconnectReport WaitForDisconnect(QFuture<DisconnectReport> future)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<DisconnectReport> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    return future.resultCount() > 0 ? future.result() : DisconnectReport();
}

}  // namespace

ShutdownReport RuntimeController::Shutdown(const ShutdownOptions& options)
{
    if (shutdownStarted)
        return {};
    shutdownStarted = true;

    auto disconnects = std::make_shared<DisconnectReport>();
    ShutdownCoordinator coordinator;
    coordinator.AddStep(QStringLiteral("reject-changes"), [this](std::chrono::milliseconds) {
        acceptingChanges = false;
        saveTimer.stop();
        return Outcome{};
    });
    coordinator.AddStep(QStringLiteral("save-configuration"), [this](std::chrono::milliseconds) {
        if (!configurationStore)
            return Outcome{true, QStringLiteral("no store attached")};
        const SaveResult saved = SaveConfiguration(false);
        if (saved.outcome == SaveResult::Outcome::Failed)
            return Outcome{false, saved.message};
        return Outcome{true, QStringLiteral("revision %1").arg(saved.revision)};
    });
    coordinator.AddStep(QStringLiteral("stop-checkpointing"), [this](std::chrono::milliseconds) {
        checkpointTimer.stop();
        return Outcome{};
    });
    coordinator.AddStep(QStringLiteral("cancel-background-work"), [this](std::chrono::milliseconds) {
        for (const auto& cancel : backgroundWorkCancellers)
            cancel();
        return Outcome{};
    });
    coordinator.AddStep(QStringLiteral("disconnect-protocols"),
                        [this, disconnects](std::chrono::milliseconds remaining) {
                            *disconnects = WaitForDisconnect(protocolManager->DisconnectAllAsync(remaining));
                            if (disconnects->timedOut.isEmpty())
                                return Outcome{true, QStringLiteral("%1 disconnected")
                                                         .arg(disconnects->disconnected.size())};
                            return Outcome{false,
                                           QStringLiteral("timed out: %1").arg(disconnects->timedOut.join(", "))};
                        });
    coordinator.AddStep(QStringLiteral("close-protocols"), [this, disconnects](std::chrono::milliseconds) {
        protocolManager->CloseAfterDisconnect(disconnects->timedOut);
        if (disconnects->timedOut.isEmpty())
            return Outcome{};
        return Outcome{false, QStringLiteral("abandoned: %1").arg(disconnects->timedOut.join(", "))};
    });
    coordinator.AddStep(QStringLiteral("flush-logs"), [flush = options.flushLogs](std::chrono::milliseconds) {
        if (flush)
            LogManager::Instance()->flushAndStop();
        return Outcome{};
    });
    return coordinator.Run(options.deadline, options.progress);
}

}  // namespace runtime
