#include "mqtt_broker.h"

#include "data_paths.h"
#include "log_manager.h"
#include "process_policy.h"
#include "process_listener.h"
#include "starting_brokers.h"
#include "stopping_broker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>

namespace {

const QString kBindIpKey = QStringLiteral("Ip");
const QString kListenPortKey = QStringLiteral("Port");
const QString kDefaultBindAddress = QStringLiteral("127.0.0.1");
constexpr int kDefaultListenPort = 1883;

constexpr int kProbeTimeoutMs = 100;
constexpr int kProbeIntervalMs = 100;
constexpr int kMaxProbes = 50;
// A start that ended before the broker listened (its port taken, say) meets
// the same cause again at once: the next start waits at least this long,
// then the reconnect back-off grows from there, so a port that stays taken
// costs at most five starts in the first minute.
constexpr long long kMinRestartDelayMs = 2000;
constexpr int kMaxFailedStarts = 16;
// How much of the output of a broker that ended goes into the log: its
// start-up lines say why, the rest would only flood the log.
constexpr int kOutputLinesLogged = 6;
constexpr int kOutputCharsLogged = 1000;

ProtocolData WithoutTags(ProtocolData data)
{
    data.tags.clear();
    return data;
}

QString FirstLines(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    QString first = lines.mid(0, kOutputLinesLogged).join(QLatin1Char('\n'));
    if (first.size() > kOutputCharsLogged)
        first = first.left(kOutputCharsLogged);
    if (first.size() < output.size())
        first += QStringLiteral(" …");
    return first;
}

// The first attempt of the reconnect back-off whose delay, however the
// jitter falls, is at least kMinRestartDelayMs.
int FirstRestartAttempt()
{
    const Protocols::ReconnectBackoff& backoff = ProtocolBase::kReconnectBackoff;
    int attempt = 0;
    while (backoff.BaseDelay(attempt) * (1.0 - backoff.jitter) < kMinRestartDelayMs
           && backoff.BaseDelay(attempt) < backoff.maxDelayMs)
        ++attempt;
    return attempt;
}

bool IsWildcard(const QHostAddress& address)
{
    return address == QHostAddress(QHostAddress::Any) || address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6);
}

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_mqtt_broker_registered =
    ProtocolIf::RegisterDriver<MqttBroker>(ProtocolType::MqttBroker, QStringLiteral("MQTT Broker"));

MqttBroker::MqttBroker(const ProtocolData& data, QObject* parent)
    : ProtocolBase(WithoutTags(data), parent)
    , readinessTimer(this)
    , probeTimer(this)
    , restartTimer(this)
{
    protocolData.type = ProtocolType::MqttBroker;
    NormalizeData(protocolData);
    readinessTimer.setSingleShot(true);
    connect(&readinessTimer, &QTimer::timeout, this, &MqttBroker::ConfirmBrokerReady);
    probeTimer.setSingleShot(true);
    connect(&probeTimer, &QTimer::timeout, this, [this] { HandleProbeAnswer(false); });
    restartTimer.setSingleShot(true);
    connect(&restartTimer, &QTimer::timeout, this, &MqttBroker::HandleConnectEvent);
}

void MqttBroker::NormalizeData(ProtocolData& data)
{
    ProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/mqtt.png");
}

MqttBroker::~MqttBroker()
{
    stopping = true;
    StopBroker();
    StartingBrokers::Remove(this);
}

QFuture<void> MqttBroker::SetProtocolData(ProtocolData data)
{
    return ProtocolBase::SetProtocolData(WithoutTags(std::move(data)));
}

void MqttBroker::WriteToTag(QString, QString)
{
}

bool MqttBroker::CanPublishToTag(const ProtocolTag&) const
{
    return false;
}

bool MqttBroker::IsConnecting() const
{
    return starting || (brokerProcess != nullptr && brokerProcess->state() == QProcess::Starting);
}

QString MqttBroker::ResolveExecutable()
{
    const QStringList candidates = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mosquitto")),
        QStringLiteral("/usr/sbin/mosquitto"),
        QStringLiteral("/usr/local/sbin/mosquitto"),
        QStringLiteral("/opt/homebrew/sbin/mosquitto"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.exists() && info.isFile() && info.isExecutable()) {
            return info.absoluteFilePath();
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
}

bool MqttBroker::PrepareBroker()
{
    const QString bindText = protocolData.customData.value(kBindIpKey, kDefaultBindAddress).toString().trimmed();
    const QHostAddress bindAddress(bindText);
    if (bindAddress.isNull()) {
        LogError(QStringLiteral("Invalid MQTT broker bind address"), bindText);
        return false;
    }
    const QVariant portSetting = protocolData.customData.value(kListenPortKey, kDefaultListenPort);
    bool portOk = false;
    const int configuredPort = portSetting.toInt(&portOk);
    if (!portOk || configuredPort < 1 || configuredPort > 65535) {
        LogError(QStringLiteral("Invalid MQTT broker port"), portSetting.toString());
        return false;
    }
    port = configuredPort;

    const QString program = ResolveExecutable();
    if (program.isEmpty()) {
        LogError(QStringLiteral("Mosquitto broker executable was not found"),
                 QStringLiteral("Install Mosquitto or reinstall the application"));
        return false;
    }
    // The generated configuration lives with the rest of what the process writes, so a service
    // given a state root leaves nothing in the shared temporary directory; a process whose user
    // has no data folder it can make (a user without a home) keeps it in the temporary one.
    QString base = DataPaths::Root();
    if (base.isEmpty() || !QDir().mkpath(base))
        base = QDir::tempPath();
    runtimeDirectory = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("mqtt-broker-XXXXXX")));
    if (!runtimeDirectory->isValid()) {
        LogError(QStringLiteral("Could not create MQTT broker runtime directory"), QString());
        return false;
    }
    QFile configuration(runtimeDirectory->filePath(QStringLiteral("mosquitto.conf")));
    if (!configuration.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        LogError(QStringLiteral("Could not write MQTT broker configuration"), configuration.errorString());
        return false;
    }
    configuration.write(QStringLiteral("listener %1 %2\n"
                                       "allow_anonymous true\n"
                                       "persistence false\n"
                                       "connection_messages false\n"
                                       "log_dest stdout\n")
                            .arg(port)
                            .arg(bindText)
                            .toUtf8());
    configuration.close();

    if (!IsWildcard(bindAddress)) {
        probeHost = bindText;
    } else if (bindAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        probeHost = QStringLiteral("::1");
    } else {
        probeHost = QStringLiteral("127.0.0.1");
    }

    delete brokerProcess;
    brokerProcess = new QProcess(this);
    brokerProcess->setProgram(program);
    brokerProcess->setArguments({QStringLiteral("-c"), configuration.fileName()});
    brokerProcess->setProcessChannelMode(QProcess::MergedChannels);
    ProcessPolicy::EndWithParent(*brokerProcess);
    connect(brokerProcess, &QProcess::started, this, &MqttBroker::HandleBrokerStarted);
    connect(brokerProcess, &QProcess::finished, this, &MqttBroker::HandleBrokerFinished);
    connect(brokerProcess, &QProcess::errorOccurred, this, &MqttBroker::HandleBrokerError);
    return true;
}

void MqttBroker::HandleConnectEvent()
{
    if (starting || (brokerProcess != nullptr && brokerProcess->state() == QProcess::Starting)
        || protocolData.IsConnected()) {
        return;
    }
    restartTimer.stop();
    disconnectRequested = false;
    stopping = false;
    if (stopEnding) {
        // Started once the child stopped last has let the port go.
        starting = true;
        return;
    }
    LaunchBroker();
}

void MqttBroker::LaunchBroker()
{
    if (PrepareBroker()) {
        StartingBrokers::Add(this, probeHost, static_cast<quint16>(port));
        brokerProcess->start(QIODevice::ReadWrite);
        return;
    }
    ReportError();
}

void MqttBroker::HandleStopEnded()
{
    stopEnding = false;
    if (starting && brokerProcess == nullptr) {
        starting = false;
        LaunchBroker();
    }
}

void MqttBroker::HandleBrokerStarted()
{
    readinessTimer.stop();
    starting = true;
    probeAttempts = 0;
    ConfirmBrokerReady();
}

void MqttBroker::ConfirmBrokerReady()
{
    if (stopping || brokerProcess == nullptr || brokerProcess->state() != QProcess::Running) {
        return;
    }
    EndProbe(false);
    probe = new QTcpSocket(this);
    connect(probe, &QTcpSocket::connected, this, [this] { HandleProbeAnswer(true); });
    connect(probe, &QTcpSocket::errorOccurred, this, [this] { HandleProbeAnswer(false); });
    probeTimer.start(kProbeTimeoutMs);
    probe->connectToHost(probeHost, static_cast<quint16>(port));
}

void MqttBroker::HandleProbeAnswer(bool accepted)
{
    EndProbe(accepted);
    if (stopping || brokerProcess == nullptr || brokerProcess->state() != QProcess::Running) {
        return;
    }
    // Another program on the port accepts as well: ready means that our own
    // child holds the listening socket.
    if (accepted && ProcessListensOnTcpPort(brokerProcess->processId(), static_cast<quint16>(port))) {
        starting = false;
        failedStarts = 0;
        SetState(ProtocolStatus::Connected);
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
        CancelReconnectAttempts();
        return;
    }
    if (probeAttempts++ < kMaxProbes - 1) {
        readinessTimer.start(kProbeIntervalMs);
        return;
    }
    starting = false;
    SetState(ProtocolStatus::Failed);
    LogError(QStringLiteral("Mosquitto broker did not start listening"), QStringLiteral("%1:%2").arg(probeHost, QString::number(port)));
    stopping = true;
    StopBroker();
    stopping = false;
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
}

void MqttBroker::EndProbe(bool accepted)
{
    probeTimer.stop();
    if (probe == nullptr)
        return;
    disconnect(probe, nullptr, this, nullptr);
    if (accepted)
        probe->disconnectFromHost();
    else
        probe->abort();
    probe->deleteLater();
    probe = nullptr;
}

void MqttBroker::HandleBrokerFinished(int exit_code, QProcess::ExitStatus exit_status)
{
    readinessTimer.stop();
    EndProbe(false);
    const bool wasListening = protocolData.IsConnected();
    const QString output =
        brokerProcess != nullptr ? QString::fromUtf8(brokerProcess->readAll()).trimmed() : QString();
    if (stopping) {
        return;
    }
    starting = false;
    SetState(ProtocolStatus::Failed);
    runtimeDirectory.reset();
    LogError(QStringLiteral("Mosquitto broker stopped unexpectedly"),
             QStringLiteral("exitCode=%1 exitStatus=%2 %3")
                 .arg(exit_code)
                 .arg(static_cast<int>(exit_status))
                 .arg(FirstLines(output)));
    if (wasListening) {
        emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
        CheckIfDisconnectionWasFromUser();
        return;
    }
    // A broker that ended at start (its port taken, say) is started again
    // later; the status it shows meanwhile is "Error".
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
    ScheduleRestart();
}

void MqttBroker::ScheduleRestart()
{
    // This schedule replaces the quick first steps of the reconnect schedule
    // that a broker which had listened started.
    CancelReconnectAttempts();
    const long long delay =
        kReconnectBackoff.Delay(FirstRestartAttempt() + failedStarts, QRandomGenerator::global()->generateDouble());
    failedStarts = std::min(failedStarts + 1, kMaxFailedStarts);
    restartTimer.start(std::chrono::milliseconds(delay));
}

void MqttBroker::HandleBrokerError(QProcess::ProcessError error)
{
    if (stopping) {
        return;
    }
    LogError(QStringLiteral("Mosquitto broker process error"),
             QStringLiteral("error=%1 %2")
                 .arg(static_cast<int>(error))
                 .arg(brokerProcess != nullptr ? brokerProcess->errorString() : QString()));
    if (error == QProcess::FailedToStart) {
        starting = false;
        ReportError();
    }
}

void MqttBroker::StopBroker()
{
    readinessTimer.stop();
    EndProbe(false);
    if (brokerProcess == nullptr) {
        runtimeDirectory.reset();
        return;
    }
    disconnect(brokerProcess, nullptr, this, nullptr);
    if (brokerProcess->state() == QProcess::NotRunning) {
        delete brokerProcess;
        runtimeDirectory.reset();
    } else {
        stopEnding = true;
        StoppingBroker::Stop(brokerProcess, std::move(runtimeDirectory), this, [this] { HandleStopEnded(); });
    }
    brokerProcess = nullptr;
}

void MqttBroker::HandleDisconnectEvent()
{
    restartTimer.stop();
    failedStarts = 0;
    starting = false;
    stopping = true;
    StopBroker();
    const bool wasListening = protocolData.IsConnected();
    SetState(ProtocolStatus::NotConnected);
    if (wasListening) {
        CheckIfDisconnectionWasFromUser();
    }
    stopping = false;
}

void MqttBroker::SetState(ProtocolStatus state)
{
    // Every state set ends a start, however it went.
    StartingBrokers::Remove(this);
    protocolData.connected = state;
}

void MqttBroker::ReportError()
{
    SetState(ProtocolStatus::Failed);
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Error"), false);
}

void MqttBroker::LogError(const QString& message, const QString& details) const
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, QString(), details);
}
