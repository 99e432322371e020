#include "service_state/service_state_controller.h"

#include "messages/window_messages.h"
#include "models/protocol_model.h"
#include "runtime_facade.h"

#include <utility>

ServiceStateController::ServiceStateController(runtime::RuntimeFacade& followed, ProtocolModel& shownRows,
                                               WindowMessages& shownThrough, QObject* parent)
    : QObject(parent), runtime(followed), rows(shownRows), messages(shownThrough)
{
    connect(&runtime, &runtime::RuntimeFacade::serviceStopping, this, [this] { stopAnnounced = true; });
    connect(&runtime, &runtime::RuntimeFacade::connectionLost, this, &ServiceStateController::ConnectionLost);
    connect(&runtime, &runtime::RuntimeFacade::connectionRestored, this, [this] { SetState({}); });
}

bool ServiceStateController::StopService()
{
    stopping = true;
    if (runtime.StopService())
        return true;
    stopping = false;
    return false;
}

void ServiceStateController::ConnectionLost()
{
    // The user's own stop, or a loss already told: nothing new to say.
    if (stopping || !state.isEmpty())
        return;
    const bool stopped = std::exchange(stopAnnounced, false);
    rows.MarkStatusesUnknown();
    SetState(stopped ? QStringLiteral("stopped") : QStringLiteral("lost"));
    if (stopped) {
        messages.Show(tr("Korvane service"),
                      tr("The Korvane service has stopped. Its protocols are not running; this window reconnects "
                         "when the service starts again."));
    } else {
        messages.Show(tr("Korvane service"), tr("The connection to the Korvane service was lost. Reconnecting..."));
    }
}

void ServiceStateController::SetState(const QString& now)
{
    if (now.isEmpty())
        stopAnnounced = false;
    if (state == now)
        return;
    state = now;
    emit stateChanged();
}
