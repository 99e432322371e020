#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;

// A single-shot timer that any thread may start and stop, and that fires on
// the thread it lives on. Starting a QTimer from another thread takes a
// queued call, which wakes the timer's thread only to start it; this one is
// started where the work is handed in, and its thread wakes once, when it
// fires.
class AnyThreadTimer : public QObject {
    Q_OBJECT

public:
    // Lives on the calling thread.
    AnyThreadTimer(int intervalMs, QObject* parent);
    ~AnyThreadTimer() override;
    AnyThreadTimer(const AnyThreadTimer&) = delete;
    AnyThreadTimer& operator=(const AnyThreadTimer&) = delete;

    // From any thread: fires the interval from now, also when running.
    void Start();
    // From any thread: fires delay from now (at least a nanosecond), also
    // when running; finer than the millisecond of the interval.
    void StartIn(std::chrono::nanoseconds delay);
    // From any thread.
    void Stop();
    bool IsActive() const;

signals:
    void timeout();

private:
    void Expired();

    int intervalMs;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};
