// What the window says about the runtime behind it: an attached service
// that stopped or was lost, and messages about protocols held back until
// the user can act on them.
#include "view_model.h"

#include "protocol_model.h"

#include <QTimer>

#include <utility>

void ViewModel::ServiceConnectionLost()
{
    // The user's own stop, or a loss already told: nothing new to say.
    if (stoppingService || !serviceStateName.isEmpty())
        return;
    const bool stopped = std::exchange(serviceStopAnnounced, false);
    protocolModel->MarkStatusesUnknown();
    SetServiceState(stopped ? QStringLiteral("stopped") : QStringLiteral("lost"));
    if (stopped) {
        ShowCustomMessage(tr("Korvane service"),
                          tr("The Korvane service has stopped. Its protocols are not running; this window reconnects "
                             "when the service starts again."));
    } else {
        ShowCustomMessage(tr("Korvane service"), tr("The connection to the Korvane service was lost. Reconnecting..."));
    }
}

void ViewModel::SetServiceState(const QString& state)
{
    if (state.isEmpty())
        serviceStopAnnounced = false;
    if (serviceStateName == state)
        return;
    serviceStateName = state;
    emit serviceStateChanged();
}

void ViewModel::setProtocolMessagesAllowed(bool allowed)
{
    if (protocolMessagesOn == allowed)
        return;
    protocolMessagesOn = allowed;
    emit protocolMessagesAllowedChanged();
    // Not inside the caller's property write: the boxes run event loops.
    if (allowed && !heldProtocolMessages.isEmpty())
        QTimer::singleShot(0, this, &ViewModel::ShowHeldProtocolMessages);
}

void ViewModel::ShowProtocolMessage(const QString& name, const QString& title, const QString& text)
{
    if (!protocolMessagesOn) {
        heldProtocolMessages.insert(name, {title, text});
        return;
    }
    ShowCustomMessage(title, text);
}

void ViewModel::ShowHeldProtocolMessages()
{
    while (protocolMessagesOn && !heldProtocolMessages.isEmpty()) {
        const HeldMessage message = heldProtocolMessages.take(heldProtocolMessages.firstKey());
        ShowCustomMessage(message.title, message.text);
    }
}
