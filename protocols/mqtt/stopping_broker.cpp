#include "stopping_broker.h"

#include "lingering_work.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace {

// Never destroyed: a stop may still be under way when the process's statics
// go.
QThread* StopsThread()
{
    static QThread* thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("MqttBrokerStops"));
        made->start();
        return made;
    }();
    return thread;
}

}  // namespace

StoppingBroker::StoppingBroker(QProcess* process, std::unique_ptr<QTemporaryDir> directory)
    : process(process),
      directory(std::move(directory)),
      lingering(Protocols::LingeringWork::Begin(std::chrono::steady_clock::now()
                                                + std::chrono::milliseconds(kStopTimeMs))),
      killTimer(this)
{
    process->setParent(this);
    connect(process, &QProcess::finished, this, &StoppingBroker::End);
    killTimer.setSingleShot(true);
    connect(&killTimer, &QTimer::timeout, process, &QProcess::kill);
}

void StoppingBroker::Stop(QProcess* process, std::unique_ptr<QTemporaryDir> directory, QObject* context,
                          std::function<void()> ended)
{
    process->terminate();
    auto* stop = new StoppingBroker(process, std::move(directory));
    connect(stop, &StoppingBroker::Ended, context, std::move(ended));
    stop->moveToThread(StopsThread());
    QMetaObject::invokeMethod(stop, &StoppingBroker::Watch, Qt::QueuedConnection);
}

void StoppingBroker::Watch()
{
    if (process->state() == QProcess::NotRunning) {
        End();
        return;
    }
    killTimer.start(kTerminateWaitMs);
}

void StoppingBroker::End()
{
    // The end is seen once, whether the watch or the child's end came first.
    if (ended)
        return;
    ended = true;
    killTimer.stop();
    disconnect(process, nullptr, this, nullptr);
    directory.reset();
    emit Ended();
    deleteLater();
}
