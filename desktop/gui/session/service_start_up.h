#pragma once

#include "command_line_options.h"
#include "runtime_choice.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QProgressDialog;

namespace ipc {
class RemoteRuntime;
}

namespace gui {

// The start-up dialog and the steps that may show it: waiting for and
// waking an installed service, then attaching with retries. Each step ends
// the program's start with status 3 when the user closes the dialog.
class ServiceStartUp {
public:
    explicit ServiceStartUp(QString endpoint);
    ~ServiceStartUp();

    // Whether the service is installed on this machine (looked at only for
    // the machine's own endpoint).
    static bool ServiceInstalled();

    // Waits for an installed service, waking it; false when the user closed
    // the dialog.
    bool WaitForInstalledService();
    // The runtime choice, which may wait its whole time-out for a service
    // that is starting: it runs on a pool thread, so the dialog keeps
    // painting meanwhile.
    cli::RuntimeChoice ChooseRuntime(const cli::CommandLineOptions& options, int timeoutMs);
    // Attaches, retrying while attempts time out; null when the user closed
    // the dialog or the service refused (the message was shown then).
    std::unique_ptr<ipc::RemoteRuntime> Attach();
    // Drops the dialog before the window or a message shows, once its
    // label could be read.
    void CloseDialog();

private:
    QProgressDialog& Dialog();
    // Every label stays long enough to be read before another replaces it.
    void ShowState(const QString& label, bool closable);
    void SetLabel(const QString& label);
    // Waits until the shown label has been up for the readable time; the
    // dialog keeps painting meanwhile and its Close still works.
    void HoldLabel();
    // Waits ms in the dialog's loop; false when the dialog was closed.
    bool Pause(int ms);

    QString endpoint;
    std::unique_ptr<QProgressDialog> dialog;
    QElapsedTimer labelShown;
    bool cancelled = false;
};

}  // namespace gui
