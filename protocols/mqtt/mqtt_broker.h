#pragma once

#include "protocol_base.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class QTcpSocket;

// The MQTT broker protocol: runs a local Mosquitto broker as a child process
// with a generated configuration, confirms that it listens, reports its
// state and stops it. It has no tags and moves no values. Nothing of it
// waits on its thread, which other protocols share: the probe is a socket's
// signals, and a stopped child ends on a thread of its own (StoppingBroker).
class MqttBroker : public ProtocolBase {
    Q_OBJECT

public:
    MqttBroker(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~MqttBroker() override;

    QFuture<void> SetProtocolData(ProtocolData data) override;

protected:
    void WriteToTag(QString tag, QString value) override;
    void HandleDisconnectEvent() override;
    void HandleConnectEvent() override;
    bool IsConnecting() const override;
    bool CanPublishToTag(const ProtocolTag& tag) const override;

private slots:
    void HandleBrokerStarted();
    void HandleBrokerFinished(int exit_code, QProcess::ExitStatus exit_status);
    void HandleBrokerError(QProcess::ProcessError error);

private:
    void ConfirmBrokerReady();
    void HandleProbeAnswer(bool accepted);
    void EndProbe(bool accepted);
    void LaunchBroker();
    void HandleStopEnded();
    bool PrepareBroker();
    void StopBroker();
    void SetState(ProtocolStatus state);
    void ReportError();
    // A start that ended before the broker listened: the next waits longer
    // with each one that fails in a row.
    void ScheduleRestart();
    static QString ResolveExecutable();
    void LogError(const QString& message, const QString& details) const;

    std::unique_ptr<QTemporaryDir> runtimeDirectory;
    QProcess* brokerProcess = nullptr;
    QTimer readinessTimer;
    QTcpSocket* probe = nullptr;
    QTimer probeTimer;
    QTimer restartTimer;
    QString probeHost;
    int port = 1883;
    int probeAttempts = 0;
    int failedStarts = 0;
    bool starting = false;
    bool stopping = false;
    // The child stopped last has not ended yet: it may still hold the port.
    bool stopEnding = false;
};
