#pragma once

#include <QObject>
#include <QString>

class ProtocolModel;
class WindowMessages;
namespace runtime {
class RuntimeFacade;
}

// What the window says about the runtime behind it: "" while it answers,
// "stopped" after the attached service said it stopped, "lost" after its
// connection broke otherwise. Main thread only.
class ServiceStateController : public QObject {
    Q_OBJECT

public:
    // Follows runtime; marks the rows of rows unknown while the service is
    // away and tells the user through messages. All three must outlive it.
    ServiceStateController(runtime::RuntimeFacade& runtime, ProtocolModel& rows, WindowMessages& messages,
                           QObject* parent = nullptr);

    QString State() const { return state; }
    // The user's own stop of the service: the connection it drops is
    // expected, and a box about it would hold up quitting. Whether the
    // service stopped.
    bool StopService();

signals:
    void stateChanged();

private:
    // The attached service went away: every row's state is unknown from now
    // until the service answers again, and the message says whether it
    // stopped or was lost.
    void ConnectionLost();
    void SetState(const QString& state);

    runtime::RuntimeFacade& runtime;
    ProtocolModel& rows;
    WindowMessages& messages;
    QString state;
    // The service announced its stop; the loss of its connection that
    // follows reads as a stop.
    bool stopAnnounced = false;
    // Set while the user's own request stops the service; stays set once it
    // stopped: its dropped connection may still be reported after the quit
    // began.
    bool stopping = false;
};
