// Construction, the library session and the connection states of the MQTT client.
#include "mqtt_client.h"

#include "log_manager.h"
#include "starting_brokers.h"

#include <QHostAddress>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const QString kIpKey = QStringLiteral("Ip");
const QString kPortKey = QStringLiteral("Port");
const QString kClientIdKey = QStringLiteral("id");
const QString kUserKey = QStringLiteral("User");
const QString kPassKey = QStringLiteral("Pass");
const QString kConnectCallbackError = QStringLiteral("MQTT connect callback error");
const QString kConnectFailed = QStringLiteral("Could not connect to broker");

constexpr unsigned int kDefaultPort = 1883;
constexpr int kInitialRetryMs = 400;

// Codes used where the library gives none.
constexpr int kCodeNoMemory = 1;

void InitializeLibraryOnce()
{
    static const bool initialized = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(initialized);
}

const char* NullWhenEmpty(const QByteArray& bytes)
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

constexpr int kConnackUnacceptableVersion = 1;

// An MQTT 5 CONNACK reason as the 3.1.1 return code of the same meaning; a
// 3.1.1 code as it is; 0 when 3.1.1 has none.
int ConnackCodeAs311(int rc)
{
    switch (rc) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return kConnackUnacceptableVersion;
    case MQTT_RC_CLIENTID_NOT_VALID:
        return 2;
    case MQTT_RC_SERVER_UNAVAILABLE:
        return 3;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return 4;
    case MQTT_RC_NOT_AUTHORIZED:
        return 5;
    default:
        return rc < MQTT_RC_UNSPECIFIED ? rc : 0;
    }
}

// The library's text for a result code; for an operating-system error, the
// errno that went with it.
QString ResultText(int rc, int error)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QStringLiteral("errno=%1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// The port setting when it is a port number, else the default.
unsigned int ConfiguredPort(const QMap<QString, QVariant>& settings)
{
    bool ok = false;
    const int configured = settings.value(kPortKey).toInt(&ok);
    return ok && configured >= 1 && configured <= 65535 ? static_cast<unsigned int>(configured) : kDefaultPort;
}

}  // namespace

// Referenced from the library's link options, so that static linking keeps
// this registration.
extern "C" const bool korvane_mqtt_client_registered =
    ProtocolIf::RegisterDriver<MqttClient>(ProtocolType::Mqtt, QStringLiteral("MQTT"));

void MqttClient::MosquittoClientDeleter::operator()(mosquitto* handle) const
{
    mosquitto_destroy(handle);
}

MqttClient::MqttClient(const ProtocolData& data, QObject* parent)
    : ProtocolBase(data, parent)
{
    protocolData.type = ProtocolType::Mqtt;
    NormalizeData(protocolData);
    InitializeLibraryOnce();
    connect(this, &MqttClient::ConnectedFromCallback, this, &MqttClient::HandleConnectedQueued,
            Qt::QueuedConnection);
    connect(this, &MqttClient::ConnectErrorFromCallback, this, &MqttClient::HandleConnectErrorQueued,
            Qt::QueuedConnection);
    connect(this, &MqttClient::DisconnectedFromCallback, this, &MqttClient::HandleDisconnectQueued,
            Qt::QueuedConnection);
    connect(this, &MqttClient::MessagesFromCallback, this, &MqttClient::HandleMessagesQueued,
            Qt::QueuedConnection);
    connect(this, &MqttClient::SubscribedFromCallback, this, &MqttClient::HandleSubscribedQueued,
            Qt::QueuedConnection);
    connect(this, &MqttClient::OutgoingDrainedFromCallback, this, &MqttClient::ContinueHeldBatches,
            Qt::QueuedConnection);
    connect(this, &MqttClient::MarkAcknowledgedFromCallback, this, &MqttClient::HandleMarkAcknowledged,
            Qt::QueuedConnection);
    connect(this, &ProtocolBase::ProtocolDataChanged, this, &MqttClient::IndexTagsByTopic);
    // New settings may name another broker: it is offered MQTT 5 again.
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this] { brokerRefusedMqtt5 = false; });
    IndexTagsByTopic();
}

void MqttClient::NormalizeData(ProtocolData& data)
{
    ProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/mqtt.png");
    // A connect writes host and port back in this form; writing them so from
    // the start keeps the live, the saved and the restarted data alike.
    const QString host = data.customData.value(kIpKey).toString().trimmed();
    if (host.isEmpty())
        return;
    data.SetCustomProtocolData(kIpKey, host);
    data.SetCustomProtocolData(kPortKey, QString::number(ConfiguredPort(data.customData)));
}

MqttClient::~MqttClient()
{
    // Says goodbye to the broker while the handle still exists.
    CleanupClient();
    ReportAbandonedPublishes();
}

bool MqttClient::IsConnecting() const
{
    return connecting;
}

void MqttClient::HandleConnectEvent()
{
    if (connecting || protocolData.IsConnected()) {
        return;
    }
    if (disconnectPending) {
        // Runs once the disconnect callback has finished the teardown.
        reconnectAfterDisconnect = true;
        return;
    }
    disconnectRequested = false;
    if (!InitializeClient() || !mosquittoHandle) {
        return;
    }
    if (!loopRunning)
        StartLoop();
    if (QHostAddress().setAddress(hostName)) {
        ConnectTo(hostName, false);
        return;
    }
    // The library would look the name up inside its connect, holding this
    // thread, which other protocols share, for as long as the name server
    // keeps silent: it is looked up on a thread of its own, which nothing
    // waits for, not even the process's end, and the library is given the
    // address.
    connecting = true;
    ReportConnecting();
    const quint64 lookup = ++hostLookups;
    hostLookup = Protocols::PeerCall<BrokerAddress>::Start(
        [host = hostName] { return std::optional(BrokerAddress::LookUp(host)); },
        [this, lookup](const BrokerAddress& found) {
            QMetaObject::invokeMethod(this, [this, lookup, found] { HostLookedUp(lookup, found); },
                                      Qt::QueuedConnection);
        },
        BrokerAddress{QString(), QStringLiteral("too many look-ups are still waiting on their name servers")});
}

void MqttClient::HostLookedUp(quint64 lookup, const BrokerAddress& found)
{
    // The answer to a look-up given up belongs to no session.
    if (!hostLookup || lookup != hostLookups || !connecting || !mosquittoHandle)
        return;
    hostLookup.reset();
    if (found.address.isEmpty()) {
        LogError(MOSQ_ERR_EAI, kConnectFailed, QStringLiteral("%1:%2: %3").arg(hostName).arg(port).arg(found.error));
        CleanupClient();
        ReportConnectFailed();
        ScheduleInitialConnectRetry();
        return;
    }
    ConnectTo(found.address, true);
}

void MqttClient::ConnectTo(const QString& address, bool reported)
{
    const QByteArray host = address.toUtf8();
    const int rc = mosquitto_connect_async(mosquittoHandle.get(), host.constData(), static_cast<int>(port),
                                           kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogConnectFailure(rc, errno);
        CleanupClient();
        if (reported)
            ReportConnectFailed();
        if (!hasConnectedOnce) {
            ScheduleInitialConnectRetry();
        }
        return;
    }
    connecting = true;
    StartKeepAlive();
    WatchSocket();
    if (!reported)
        ReportConnecting();
}

bool MqttClient::InitializeClient()
{
    const QString host = protocolData.customData.value(kIpKey).toString().trimmed();
    if (host.isEmpty()) {
        HandleError(kCodeInvalid, QStringLiteral("MQTT host is empty"));
        CleanupClient();
        return false;
    }
    SetHostName(host);
    SetPort(ConfiguredPort(protocolData.customData));

    if (!mosquittoHandle) {
        const QByteArray clientId = protocolData.customData.value(kClientIdKey).toString().trimmed().toUtf8();
        mosquittoHandle.reset(mosquitto_new(NullWhenEmpty(clientId), true, this));
        if (!mosquittoHandle) {
            HandleError(kCodeNoMemory, QStringLiteral("Could not create mqtt client"));
            return false;
        }
        // Values are small messages sent as they change: waiting to fill a
        // segment only adds latency.
        mosquitto_int_option(mosquittoHandle.get(), MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(mosquittoHandle.get(), &MqttClient::HandleConnectStatic);
        mosquitto_disconnect_callback_set(mosquittoHandle.get(), &MqttClient::HandleDisconnectStatic);
        mosquitto_message_callback_set(mosquittoHandle.get(), &MqttClient::HandleMessageStatic);
        mosquitto_subscribe_callback_set(mosquittoHandle.get(), &MqttClient::HandleSubscribeStatic);
        mosquitto_publish_callback_set(mosquittoHandle.get(), &MqttClient::HandlePublishedStatic);
        mosquitto_unsubscribe_callback_set(mosquittoHandle.get(), &MqttClient::HandleUnsubscribeStatic);
    }
    // MQTT 5 lets the tag subscriptions refuse our own publishes (No Local),
    // which spares each written value its round trip through the broker.
    mqtt5Session = !brokerRefusedMqtt5;
    mosquitto_int_option(mosquittoHandle.get(), MOSQ_OPT_PROTOCOL_VERSION,
                         mqtt5Session ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);

    const QByteArray user = protocolData.customData.value(kUserKey).toString().toUtf8();
    const QByteArray password = protocolData.customData.value(kPassKey).toString().toUtf8();
    if (!password.isEmpty() && user.isEmpty()) {
        HandleError(kCodeInvalid, QStringLiteral("MQTT password provided without username"));
        CleanupClient();
        return false;
    }
    const int rc = mosquitto_username_pw_set(mosquittoHandle.get(), NullWhenEmpty(user), NullWhenEmpty(password));
    if (rc != MOSQ_ERR_SUCCESS) {
        HandleError(rc, QStringLiteral("Could not set MQTT authentication"));
        CleanupClient();
        return false;
    }
    if (!PrepareSparkplugSession()) {
        CleanupClient();
        return false;
    }
    return true;
}

void MqttClient::HandleConnectedQueued()
{
    // A CONNACK queued before the session was torn down belongs to no session.
    if (!mosquittoHandle) {
        return;
    }
    MqttConnected();
}

void MqttClient::MqttConnected()
{
    connecting = false;
    initialRetryScheduled = false;
    hasConnectedOnce = true;
    if (protocolData.IsConnected()) {
        return;
    }
    protocolData.SetConnected(true);
    emit ProtocolStatusChanged(protocolData.name, QStringLiteral("Connected"), false);
    CancelReconnectAttempts();
    SubscribeToTopics();
    SubscribeToDashboardHistoryRequests();
    if (edgeNode) {
        QString error;
        if (!edgeNode->Connected(&error)) {
            LogError(13, QStringLiteral("Could not start Sparkplug B Edge Node session"), error);
        }
    }
}

void MqttClient::HandleConnectErrorQueued(int rc)
{
    if (FallBackToMqtt311(rc))
        return;
    // MQTT 5 refusals are logged as the 3.1.1 code of the same meaning, as a
    // 3.1.1 session logged them; one without such a code keeps its own.
    const int legacyCode = ConnackCodeAs311(rc);
    if (legacyCode != 0)
        HandleError(legacyCode, kConnectCallbackError);
    else
        LogError(rc, kConnectCallbackError, QString::fromUtf8(mosquitto_reason_string(rc)));
    // A refusal of an attempt that a disconnect already abandoned must neither
    // report again nor re-arm the first-connection retry after the user's
    // disconnect has been handled.
    if (!connecting) {
        return;
    }
    connecting = false;
    CleanupClient();
    ReportConnectFailed();
    ScheduleInitialConnectRetry();
}

bool MqttClient::FallBackToMqtt311(int rc)
{
    if (!connecting || !mqtt5Session || ConnackCodeAs311(rc) != kConnackUnacceptableVersion)
        return false;
    brokerRefusedMqtt5 = true;
    CleanupClient();
    // Queued behind the refused session's disconnect callback, which then
    // finds no handle and belongs to no session.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!disconnectRequested)
                HandleConnectEvent();
        },
        Qt::QueuedConnection);
    return true;
}

void MqttClient::HandleDisconnectEvent()
{
    const bool wasConnecting = connecting;
    connecting = false;
    initialRetryScheduled = false;
    if (!mosquittoHandle) {
        disconnectPending = false;
        return;
    }
    connectWasPending = wasConnecting;
    if (edgeNode) {
        edgeNode->Disconnect();
    }
    const int rc = mosquitto_disconnect(mosquittoHandle.get());
    if (rc == MOSQ_ERR_SUCCESS) {
        disconnectPending = true;  // the disconnect callback completes the work
        WatchSocket();
        return;
    }
    if (rc != MOSQ_ERR_NO_CONN) {
        HandleError(rc, QStringLiteral("Could not disconnect from broker"));
    }
    Disconnected();
}

void MqttClient::HandleDisconnectQueued(int rc, int error)
{
    // A callback queued before the session was torn down belongs to no
    // session; running the teardown again would forget a user's disconnect
    // request and let the first-connection retry go on.
    if (!mosquittoHandle) {
        return;
    }
    if (connecting && !protocolData.IsConnected()) {
        // The network refused or dropped an outstanding connect. The library's
        // loop would retry at its own fixed pace, and a peer that accepts and
        // closes every connection would see one attempt a second for ever:
        // the session ends here and the back-off of the reconnect schedule
        // decides when to try again.
        if (rc != MOSQ_ERR_SUCCESS) {
            LogConnectFailure(rc, error);
        }
        CleanupClient();
        CheckIfDisconnectionWasFromUser();
        return;
    }
    Disconnected();
    if (rc != MOSQ_ERR_SUCCESS) {
        LogError(rc, QStringLiteral("MQTT disconnect callback error"), ResultText(rc, error));
    }
}

void MqttClient::Disconnected()
{
    // The values still waiting for the broker go with the session.
    if (Stopping())
        abandonedPublishes += static_cast<qint64>(tagQueue.size());
    const bool failed = connecting || std::exchange(connectWasPending, false);
    connecting = false;
    const bool again = reconnectAfterDisconnect;
    disconnectPending = false;
    reconnectAfterDisconnect = false;
    const bool wasConnected = protocolData.IsConnected();
    protocolData.SetConnected(false);
    if (edgeNode) {
        edgeNode->ConnectionLost();
    }
    if (wasConnected) {
        CheckIfDisconnectionWasFromUser();
    } else {
        disconnectRequested = false;
        if (failed) {
            ReportConnectFailed();
        }
    }
    CleanupClient();
    ReportAbandonedPublishes();
    if (again) {
        HandleConnectEvent();
    }
}

void MqttClient::ReportAbandonedPublishes()
{
    if (abandonedPublishes == 0)
        return;
    LogManager::Instance()->logProtocolStatusChanged(
        protocolData.name, TypeDisplayName(),
        QStringLiteral("Publishes abandoned while stopping: %1").arg(std::exchange(abandonedPublishes, 0)));
}

void MqttClient::ScheduleInitialConnectRetry()
{
    if (initialRetryScheduled || disconnectRequested || hasConnectedOnce) {
        return;
    }
    initialRetryScheduled = true;
    QTimer::singleShot(kInitialRetryMs, this, [this] {
        initialRetryScheduled = false;
        if (disconnectRequested || protocolData.IsConnected() || hasConnectedOnce) {
            return;
        }
        HandleConnectEvent();
    });
}

void MqttClient::CleanupClient()
{
    if (hostLookup)
        std::exchange(hostLookup, nullptr)->Abandon();
    connecting = false;
    connectWasPending = false;
    disconnectPending = false;
    reconnectAfterDisconnect = false;
    historyRequestTopics.clear();
    if (!mosquittoHandle) {
        return;
    }
    if (loopRunning && protocolData.IsConnected()) {
        if (edgeNode) {
            edgeNode->Disconnect();
        }
        mosquitto_disconnect(mosquittoHandle.get());
        WaitForOutgoingPackets();
    }
    StopLoop();
    mosquittoHandle.reset();
    ResumeHeldBatchesAfterSessionEnd();
}

void MqttClient::SetHostName(QString host)
{
    hostName = std::move(host);
    protocolData.SetCustomProtocolData(kIpKey, hostName);
}

void MqttClient::SetPort(unsigned int newPort)
{
    port = newPort;
    protocolData.SetCustomProtocolData(kPortKey, QString::number(port));
}

void MqttClient::HandleError(int rc, const QString& message)
{
    const int error = errno;
    LogError(rc, message,
             message == kConnectCallbackError ? QString::fromUtf8(mosquitto_connack_string(rc))
                                              : ResultText(rc, error));
}

void MqttClient::LogConnectFailure(int rc, int error)
{
    // A broker of this configuration refuses connects until it listens: the
    // attempts made while it starts are no fault, and the back-off tries
    // again.
    if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED
        && StartingBrokers::Reaches(hostName, static_cast<quint16>(port)))
        return;
    const QString host = hostName.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(hostName) : hostName;
    LogError(rc, kConnectFailed, QStringLiteral("%1:%2: %3").arg(host).arg(port).arg(ResultText(rc, error)));
}

void MqttClient::LogError(int rc, const QString& message, const QString& details)
{
    LogManager::Instance()->logError(protocolData.name, TypeDisplayName(), message, QString::number(rc), details);
}

void MqttClient::HandleConnectStatic(mosquitto*, void* obj, int rc, int, const mosquitto_property* properties)
{
    auto* client = static_cast<MqttClient*>(obj);
    if (client == nullptr) {
        return;
    }
    // Runs on the protocol's thread, inside the library's read, before any
    // tag value of the session is framed.
    uint32_t mostPacketBytes = 0;
    mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &mostPacketBytes, false);
    client->framedPublishes.LimitPacketBytes(mostPacketBytes);
    if (rc == 0) {
        emit client->ConnectedFromCallback();
    } else {
        emit client->ConnectErrorFromCallback(rc);
    }
}

void MqttClient::HandleDisconnectStatic(mosquitto*, void* obj, int rc)
{
    // Taken here: by the time the queued slot runs, other calls on the
    // thread (the connects of other clients among them) have changed errno.
    const int error = errno;
    // An MQTT 5 broker says why it closes (a reason of 128 and up, for
    // example a session taken over or a shutdown); on 3.1.1 it just closed
    // the connection, and the log goes on saying so.
    const int code = rc >= MQTT_RC_UNSPECIFIED ? MOSQ_ERR_CONN_LOST : rc;
    if (auto* client = static_cast<MqttClient*>(obj)) {
        emit client->DisconnectedFromCallback(code, error);
    }
}

void MqttClient::HandleMessageStatic(mosquitto*, void* obj, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(obj);
    if (client == nullptr || message == nullptr || message->topic == nullptr) {
        return;
    }
    ReceivedMessage received{QString::fromUtf8(message->topic),
                             message->payload != nullptr && message->payloadlen > 0
                                 ? QByteArray(static_cast<const char*>(message->payload), message->payloadlen)
                                 : QByteArray()};
    bool wasEmpty = false;
    {
        QMutexLocker lock(&client->receivedMutex);
        wasEmpty = client->received.IsEmpty();
        client->received.Push(std::move(received));
    }
    if (wasEmpty)
        emit client->MessagesFromCallback();
}

void MqttClient::HandleSubscribeStatic(mosquitto*, void* obj, int mid, int count, const int* granted)
{
    if (auto* client = static_cast<MqttClient*>(obj)) {
        const int grantedQos = count <= 0 || granted == nullptr ? 128 : granted[0];
        emit client->SubscribedFromCallback(mid, grantedQos);
    }
}
