#include "session/service_start_up.h"

#include "remote_runtime.h"
#include "service_activation.h"
#include "service_client.h"
#include "session/start_up_message.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace gui {

namespace {

constexpr int kAttachTimeoutMs = 10000;
constexpr int kRetryPauseMs = 500;
constexpr int kTickMs = 250;
constexpr int kSlowStartMs = 10000;
constexpr int kWakeTimeoutMs = 2000;
// Long enough to read a line of the dialog.
constexpr qint64 kReadableMs = 500;

// As big as what the dialog says, and no bigger: a window that cannot be
// resized gets no resize handle from the window manager, a light bar under
// the dark dialog.
void FitToText(QProgressDialog& progress)
{
    progress.setFixedSize(progress.sizeHint());
}

}  // namespace

ServiceStartUp::ServiceStartUp(QString serviceEndpoint) : endpoint(std::move(serviceEndpoint)) {}

ServiceStartUp::~ServiceStartUp() = default;

bool ServiceStartUp::ServiceInstalled()
{
    for (const char* directory : {"/etc/systemd/system", "/run/systemd/system", "/usr/lib/systemd/system",
                                  "/lib/systemd/system"}) {
        if (QFile::exists(QString::fromLatin1(directory) + QStringLiteral("/korvane.service")))
            return true;
    }
    return false;
}

QProgressDialog& ServiceStartUp::Dialog()
{
    if (!dialog) {
        dialog = std::make_unique<QProgressDialog>();
        dialog->setObjectName(QStringLiteral("startUpDialog"));
        dialog->setWindowTitle(StartUpText("Korvane"));
        dialog->setRange(0, 0);
        dialog->setMinimumDuration(0);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        QObject::connect(dialog.get(), &QProgressDialog::canceled, [this] { cancelled = true; });
    }
    return *dialog;
}

void ServiceStartUp::SetLabel(const QString& label)
{
    QProgressDialog& progress = Dialog();
    if (progress.labelText() == label)
        return;
    HoldLabel();
    progress.setLabelText(label);
    FitToText(progress);
    labelShown.start();
}

void ServiceStartUp::HoldLabel()
{
    if (!dialog || !labelShown.isValid() || cancelled)
        return;
    const qint64 left = kReadableMs - labelShown.elapsed();
    if (left > 0)
        Pause(static_cast<int>(left));
}

void ServiceStartUp::ShowState(const QString& label, bool closable)
{
    QProgressDialog& progress = Dialog();
    SetLabel(label);
    if (closable)
        progress.setCancelButtonText(StartUpText("Close"));
    else
        progress.setCancelButton(nullptr);
    FitToText(progress);
    progress.show();
}

bool ServiceStartUp::WaitForInstalledService()
{
    if (ipc::ProbeService(endpoint, 500) == ipc::ServiceAvailability::Answering)
        return true;
    ShowState(StartUpText("Starting the background service…"), true);

    QFutureWatcher<bool> wake;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    bool answered = false;
    const QString wakePath = runtime::ServiceActivation::WakeSocketPath(endpoint);
    // A wake still waiting when the wait ends is abandoned, not waited for:
    // the program's end waits for the pool's tasks.
    const auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const auto abandon = qScopeGuard([&abandoned] { abandoned->store(true); });
    const auto tick = [&] {
        if (ipc::ProbeService(endpoint, 0) == ipc::ServiceAvailability::Answering) {
            answered = true;
            loop.quit();
            return;
        }
        // The label before it has been up for seconds: no hold.
        if (elapsed.elapsed() >= kSlowStartMs) {
            SetLabel(StartUpText("The background service is taking longer than usual to start.\n"
                                 "Still waiting; your saved session will be restored automatically."));
        }
        if (wake.isRunning())
            return;
        wake.setFuture(QtConcurrent::run([wakePath, abandoned] {
            return runtime::ServiceActivation::Wake(nullptr, wakePath, kWakeTimeoutMs, abandoned.get());
        }));
    };
    QTimer timer;
    timer.setInterval(kTickMs);
    QObject::connect(&timer, &QTimer::timeout, &loop, tick);
    QObject::connect(dialog.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    tick();
    if (!answered) {
        timer.start();
        loop.exec();
        timer.stop();
    }
    if (!answered)
        return false;
    ShowState(StartUpText("Loading your saved session…"), false);
    return true;
}

cli::RuntimeChoice ServiceStartUp::ChooseRuntime(const cli::CommandLineOptions& options, int timeoutMs)
{
    QFutureWatcher<cli::RuntimeChoice> choosing;
    QEventLoop loop;
    QObject::connect(&choosing, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    choosing.setFuture(QtConcurrent::run([options, timeoutMs] { return cli::ChooseRuntime(options, timeoutMs); }));
    if (!choosing.isFinished())
        loop.exec();
    return choosing.future().takeResult();
}

bool ServiceStartUp::Pause(int ms)
{
    if (cancelled)
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QObject::connect(dialog.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    loop.exec();
    return !cancelled;
}

std::unique_ptr<ipc::RemoteRuntime> ServiceStartUp::Attach()
{
    ShowState(StartUpText("Connecting to the background service…"), true);
    for (;;) {
        if (cancelled)
            return nullptr;
        auto remote = std::make_unique<ipc::RemoteRuntime>();
        QString error;
        const bool attached = remote->Attach(endpoint, &error, kAttachTimeoutMs);
        if (attached)
            HoldLabel();
        if (cancelled)
            return nullptr;
        if (attached)
            return remote;
        if (remote->LastErrorCode() != QLatin1String("timeout")) {
            CloseDialog();
            if (remote->LastErrorCode() == QLatin1String("forbidden")) {
                ShowStartUpMessage(StartUpText("Korvane"),
                                   StartUpText("The Korvane service is running, but this account is not allowed to "
                                               "use it (%1).\n\n%2")
                                       .arg(error, StartUpText("Ask an administrator to add this account to the "
                                                               "service's access list.")));
            } else {
                ShowStartUpMessage(StartUpText("Korvane service"),
                                   StartUpText("Could not connect to the Korvane service: %1").arg(error));
            }
            return nullptr;
        }
        ShowState(StartUpText("Waiting for the background service to finish loading…\n"
                              "Your saved session will be restored automatically."),
                  true);
        if (!Pause(kRetryPauseMs))
            return nullptr;
    }
}

void ServiceStartUp::CloseDialog()
{
    HoldLabel();
    dialog.reset();
    labelShown.invalidate();
}

}  // namespace gui
