#include "connections/protocol_failure_messages.h"

#include "messages/window_messages.h"

#include <QTimer>

ProtocolFailureMessages::ProtocolFailureMessages(WindowMessages& shownThrough, QObject* parent)
    : QObject(parent), messages(shownThrough)
{
}

void ProtocolFailureMessages::SetAllowed(bool now)
{
    if (allowed == now)
        return;
    allowed = now;
    emit allowedChanged();
    // Not inside the caller's property write.
    if (allowed && !held.isEmpty())
        QTimer::singleShot(0, this, &ProtocolFailureMessages::ShowHeld);
}

void ProtocolFailureMessages::Tell(const QString& name, const QString& failure, const QString& title,
                                   const QString& text)
{
    // The logs and the protocol's row have every failure; a box for each turn
    // of the reconnect back-off would only bury the window.
    if (!notices.IsNew(name, failure))
        return;
    const HeldMessage message{failure, title, text};
    if (!allowed) {
        held.insert(name, message);
        return;
    }
    Show(name, message);
}

void ProtocolFailureMessages::DropHeld(const QString& name)
{
    held.remove(name);
}

void ProtocolFailureMessages::Forget(const QString& name)
{
    notices.Forget(name);
}

void ProtocolFailureMessages::KeepOnly(const QStringList& names)
{
    notices.KeepOnly(names);
}

void ProtocolFailureMessages::Show(const QString& name, const HeldMessage& message)
{
    if (messages.Box().isVisible())
        return;
    notices.Told(name, message.failure);
    messages.Show(message.title, message.text);
}

void ProtocolFailureMessages::ShowHeld()
{
    // One box at a time: the next held message once the user closed it.
    while (allowed && !held.isEmpty() && !messages.Box().isVisible()) {
        const QString name = held.firstKey();
        Show(name, held.take(name));
    }
    if (allowed && !held.isEmpty()) {
        connect(
            &messages.Box(), &QDialog::finished, this,
            [this] { QTimer::singleShot(0, this, &ProtocolFailureMessages::ShowHeld); }, Qt::SingleShotConnection);
    }
}
