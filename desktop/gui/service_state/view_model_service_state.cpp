// What the window says about the runtime behind it: an attached service
// that stopped or was lost, and messages about protocols held back until
// the user can act on them.
#include "window/view_model.h"

#include "connections/protocol_model.h"

#include <QScopedValueRollback>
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

void ViewModel::ShowAnswerAfterAll(const QString& title, const QString& toldBefore, const QString& text)
{
    // What the service did stays until the user closed it: a protocol that
    // connects meanwhile does not take it away.
    if (!messageBox->isVisible()) {
        const QScopedValueRollback told(answerAfterAllShown, true);
        ShowCustomMessage(title, text);
        return;
    }
    if (messageBox->informativeText() == toldBefore) {
        SetInformativeText(text);
        answerAfterAllShown = true;
        connect(
            messageBox.get(), &QDialog::finished, this, [this] { answerAfterAllShown = false; },
            Qt::SingleShotConnection);
        return;
    }
    // The box open now would drop it, and what was told before would stay.
    connect(
        messageBox.get(), &QDialog::finished, this,
        [this, title, toldBefore, text] {
            QTimer::singleShot(0, this, [this, title, toldBefore, text] { ShowAnswerAfterAll(title, toldBefore, text); });
        },
        Qt::SingleShotConnection);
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

void ViewModel::TellProtocolFailure(const QString& name, const QString& failure, const QString& title,
                                    const QString& text)
{
    // The logs and the protocol's row have every failure; a box for each turn
    // of the reconnect back-off would only bury the window.
    if (!failureNotices.IsNew(name, failure))
        return;
    const HeldMessage message{failure, title, text};
    if (!protocolMessagesOn) {
        heldProtocolMessages.insert(name, message);
        return;
    }
    ShowProtocolFailure(name, message);
}

void ViewModel::ShowProtocolFailure(const QString& name, const HeldMessage& message)
{
    if (messageBox->isVisible())
        return;
    failureNotices.Told(name, message.failure);
    ShowCustomMessage(message.title, message.text);
}

void ViewModel::ShowHeldProtocolMessages()
{
    while (protocolMessagesOn && !heldProtocolMessages.isEmpty()) {
        const QString name = heldProtocolMessages.firstKey();
        ShowProtocolFailure(name, heldProtocolMessages.take(name));
    }
}
