#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

// A broker child told to stop, ending on a thread that brokers' stops share,
// so that its protocol's thread waits for it no moment: SIGTERM at once,
// SIGKILL if it has not ended kTerminateWaitMs later (a broker that hangs or
// was stopped ignores the first), and the child reaped once it ends, then its
// runtime directory removed. The process's stop waits for it, kStopTimeMs at
// most (see Protocols::LingeringWork), so that no broker outlives the service.
class StoppingBroker : public QObject {
    Q_OBJECT

public:
    static constexpr int kTerminateWaitMs = 2000;
    static constexpr int kKillWaitMs = 1000;
    static constexpr int kStopTimeMs = kTerminateWaitMs + kKillWaitMs;

    // Stops process, which runs and whose signals reach nobody any more;
    // ended runs on context's thread once the child has ended, unless
    // context is gone by then.
    static void Stop(QProcess* process, std::unique_ptr<QTemporaryDir> directory, QObject* context,
                     std::function<void()> ended);

signals:
    void Ended();

private:
    StoppingBroker(QProcess* process, std::unique_ptr<QTemporaryDir> directory);
    void Watch();
    void End();

    QProcess* process;
    std::unique_ptr<QTemporaryDir> directory;
    std::shared_ptr<void> lingering;
    QTimer killTimer;
    bool ended = false;
};
