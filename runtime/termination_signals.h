#pragma once

#include <QObject>

#include <memory>

namespace runtime {

// Turns SIGINT and SIGTERM into terminationRequested() on the owner's thread
// through a self-pipe, so the program shuts down in order instead of inside a
// signal handler. One instance per process may be installed at a time.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts both signals back to their default action when installed.
    ~TerminationSignals() override;

    // Installs the handlers and the pipe watcher; true on success. A failed
    // attempt leaves nothing installed.
    bool Install();

    class Impl;

signals:
    // Once per wake-up of the event loop, however many signals arrived.
    void terminationRequested();

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace runtime
