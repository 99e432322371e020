#pragma once

#include "broker_address.h"
#include "coalescing_queue.h"
#include "mqtt_housekeeping_schedule.h"
#include "mqtt_mark_window.h"
#include "name_key.h"
#include "peer_call.h"
#include "protocol_base.h"
#include "qos0_publish_buffer.h"
#include "sparkplug_edge_node.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QString>
#include <QVarLengthArray>

#include <atomic>
#include <deque>
#include <memory>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
using mosquitto_property = struct mqtt5__property;
class AnyThreadTimer;
class QSocketNotifier;
class QTimer;

// The MQTT client protocol: one broker connection through libmosquitto that
// serves plain tags (a tag's Variable is its topic), an optional Sparkplug B
// edge node on the same connection, and dashboard history requests.
// The protocol's thread drives libmosquitto's network work itself
// (mqtt_client_network.cpp); the library's callbacks run inside those calls
// and only emit queued signals or fill the inbox of received messages, so
// every state change happens in a slot of its own, after the library call.
class MqttClient : public ProtocolBase {
    Q_OBJECT

public:
    MqttClient(const ProtocolData& data, QObject* parent);
    // Completes data as this driver does on creation (see ProtocolBase).
    static void NormalizeData(ProtocolData& data);
    ~MqttClient() override;

    QFuture<bool> PublishDashboardHistoryResponse(const QString& topic, const QByteArray& payload) override;
    // Hands the batch to the library no faster than the broker takes it:
    // past kOutgoingBound publishes not yet taken the rest of the batch, and
    // with it the answer, waits, so the link forwarding's bounded queue
    // holds what the broker has not yet taken.
    QFuture<QList<bool>> PublishBatch(QList<PublishRequest> batch) override;

    // Publishes not yet taken by the broker: those the library holds
    // unfinished (not yet written to the socket at QoS 0, not yet
    // acknowledged at QoS 1 and 2) and, as last measured, those written
    // but still waiting in the socket for the broker to read them.
    // Tag values waiting in the client's own queue count as well.
    qint64 OutgoingBacklog() const { return outgoing.load() + socketBacklog.load() + tagQueueLength.load(); }
    static constexpr qint64 kOutgoingBound = 2000;
    // Tag values handed to the library between two marks; see
    // mqtt_client_tag_queue.cpp.
    static constexpr qsizetype kTagPublishesPerMark = 1024;
    // The first tag values of a batch written to the socket ahead of the
    // rest, so the broker routes them while the rest are handed over.
    static constexpr qsizetype kTagPublishesAhead = 16;
    // The most chunks of tag values that were out toward the broker at
    // once since the last call (see MqttMarkWindow); from any thread.
    int TakeMostHandOversInFlight() { return mostMarksInFlight.exchange(0); }

    struct MosquittoClientDeleter {
        void operator()(mosquitto* handle) const;
    };

signals:
    void ConnectedFromCallback();
    void ConnectErrorFromCallback(int rc);
    // error: the errno that the library's failing call left.
    void DisconnectedFromCallback(int rc, int error);
    // The inbox of received messages was empty and holds messages now.
    void MessagesFromCallback();
    void SubscribedFromCallback(int mid, int granted_qos);
    // The library's backlog fell low enough for a waiting batch to go on.
    void OutgoingDrainedFromCallback();
    // The broker answered the mark with this message id.
    void MarkAcknowledgedFromCallback(int mid);

protected:
    void HandleConnectEvent() override;
    void HandleDisconnectEvent() override;
    bool IsConnecting() const override;
    void WriteToTag(QString tag, QString value) override;

private slots:
    void HandleConnectedQueued();
    void HandleConnectErrorQueued(int rc);
    void HandleDisconnectQueued(int rc, int error);
    void HandleMessagesQueued();
    void HandleSubscribedQueued(int mid, int granted_qos);
    void ContinueHeldBatches();
    void HandleMarkAcknowledged(int mid);

private:
    // The code of an error in the protocol's own settings, where the library gives none.
    static constexpr int kCodeInvalid = 3;

    static void HandleConnectStatic(mosquitto* handle, void* obj, int rc, int flags,
                                    const mosquitto_property* properties);
    static void HandleDisconnectStatic(mosquitto* handle, void* obj, int rc);
    static void HandleMessageStatic(mosquitto* handle, void* obj, const mosquitto_message* message);
    static void HandleSubscribeStatic(mosquitto* handle, void* obj, int mid, int count, const int* granted);
    static void HandlePublishedStatic(mosquitto* handle, void* obj, int mid);
    static void HandleUnsubscribeStatic(mosquitto* handle, void* obj, int mid);

    // Session set-up and teardown (mqtt_client.cpp).
    bool InitializeClient();
    // Hands the library the broker's address to connect to; reported says
    // that "Connecting" was told already (while its name was looked up).
    void ConnectTo(const QString& address, bool reported);
    // The end of the look-up numbered lookup of the broker's name.
    void HostLookedUp(quint64 lookup, const BrokerAddress& found);
    void MqttConnected();
    void Disconnected();
    void CleanupClient();
    void ScheduleInitialConnectRetry();
    void SetHostName(QString host);
    void SetPort(unsigned int newPort);
    // Logs a library failure; an operating-system error is the one errno
    // holds now, so call it right after the failing library call.
    void HandleError(int rc, const QString& message);
    // Logs a connect to the broker that failed, naming the broker.
    void LogConnectFailure(int rc, int error);
    void LogError(int rc, const QString& message, const QString& details);
    // A disconnect was asked for (the user's, or the service stopping) and
    // has not ended the session yet: publishes that find no connection now
    // are no fault. They are counted and told in one line once the session
    // has ended, not in an error line each.
    bool Stopping() const { return disconnectRequested || disconnectPending; }
    void ReportAbandonedPublishes();
    qint64 abandonedPublishes = 0;

    // The library's network work on this thread (mqtt_client_network.cpp).
    void StartLoop();
    void StopLoop();
    // Follows the library's socket: watches a new one, forgets a closed one,
    // and asks for a writable notice while the library has data to send.
    void WatchSocket();
    void ForgetSocket();
    void ReadFromSocket();
    void WriteToSocket();
    // Writes what waits, the tag values framed here first and then what the
    // library holds, in full segments, as far as the socket takes it now;
    // then measures what the socket still holds.
    void WriteQueuedPackets();
    // The same writes without the measuring, for a write that the turn
    // follows with a measured one.
    void WritePackets();
    // Tag values may be framed here: the session is up and nothing of the
    // library's waits to be written, so what the library queues from now on
    // goes out behind them.
    bool FramesTagPublishes() const;
    void WriteFramedPublishes();
    // Publishes written to the socket that the broker has not yet read, from
    // the unsent bytes and the average size of a publish.
    qint64 UnsentSocketPackets() const;
    void NoteOutgoingPacket(qint64 topic_bytes, qint64 payload_bytes, int qos);
    void WaitForOutgoingPackets();

    // Topics, messages and the edge node (mqtt_client_messages.cpp).
    bool PrepareSparkplugSession();
    void SubscribeToTopics();
    void SubscribeToDashboardHistoryRequests();
    // options: MQTT 5 subscription options (No Local), 0 on 3.1.1.
    bool Subscribe(const QString& topic, int qos, int* mid, int options = 0);
    void MessageReceived(const QByteArray& payload, const QString& topic);
    // Publishes, and gives the tags on the topic what the broker's copy of
    // the message would have given them.
    bool PublishMessage(const QString& topic, const QByteArray& payload, bool retain, int qos);
    // Hands one message to the library; topic_utf8 is the topic as sent.
    bool SendMessage(const QString& topic, const QByteArray& topic_utf8, const char* payload, qsizetype size,
                     bool retain, int qos);
    bool IsSparkplugMetric(const QString& tag) const;
    void IndexTagsByTopic();
    // Our own publish on a tag topic: the broker does not send it back under
    // No Local, so its tags take the value here, as they took the broker's
    // copy before.
    void ReceiveOwnPublish(const QString& topic, const QStringList& tags, const QString& value);
    void DeliverToTags(const QStringList& tags, const QString& value);
    // Broker refusals of MQTT 5 and the connect at 3.1.1 that follows.
    bool FallBackToMqtt311(int rc);

    std::unique_ptr<mosquitto, MosquittoClientDeleter> mosquittoHandle;
    unsigned int port = 1883;
    QString hostName;
    // The look-up of the broker's name under way, if any, and how many were
    // started.
    std::shared_ptr<Protocols::PeerCall<BrokerAddress>> hostLookup;
    quint64 hostLookups = 0;
    bool loopRunning = false;
    bool connecting = false;
    bool connectWasPending = false;
    bool disconnectPending = false;
    bool reconnectAfterDisconnect = false;
    bool initialRetryScheduled = false;
    bool hasConnectedOnce = false;
    std::unique_ptr<SparkplugEdgeNode> edgeNode;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    int watchedSocket = -1;
    // The library's keep-alive check and the client's own, planned for
    // when one can be due (mqtt_client_network.cpp).
    static constexpr int kKeepAliveSeconds = 60;
    QTimer* housekeeping = nullptr;
    MqttHousekeepingSchedule housekeepingSchedule{kKeepAliveSeconds * 1000};
    // When the armed housekeeping timer fires; negative when it is not armed.
    qint64 housekeepingAtMs = -1;
    // After a connect was started: the keep-alive counts from now.
    void StartKeepAlive();
    void RunHousekeeping();
    // Makes the housekeeping run within delayMs (none when negative).
    void HousekeepingWithin(qint64 delayMs);
    int commandSubscriptionMid = -1;
    QHash<QString, QString> historyRequestTopics;
    // The session speaks MQTT 5, so the tag subscriptions carry No Local.
    bool mqtt5Session = false;
    // The broker refused MQTT 5: 3.1.1 until the settings change.
    bool brokerRefusedMqtt5 = false;
    // Tag names by their Variable, each list in tag-name order: an incoming
    // message finds its tags without a walk over every tag. Rebuilt when
    // the tags change.
    QHash<QString, QStringList> tagsByTopic;
    // Each tag's Variable, its UTF-8 form and the tags on it, so a write
    // finds its topic without copying the tag or encoding the topic again.
    struct TagTopic {
        QString topic;
        QByteArray utf8;
        QStringList tags;
        // Its values take the tag queue (QueuesTagValuesOn), looked at once
        // per index and not per value.
        bool queued = false;
    };
    QHash<NameKey, TagTopic> topicOfTag;
    // Reused for the UTF-8 payload of each written value.
    QByteArray payloadBuffer;

    // Tag values waiting for the broker, newest per topic
    // (mqtt_client_tag_queue.cpp). Queues the value and sends what the
    // last mark allows; false for a topic that does not take this way.
    bool QueueTagPublish(const TagTopic& topic, const char* payload, qsizetype size);
    // Whether values on this topic take the tag queue, for the index.
    bool QueuesTagValuesOn(const QByteArray& topic) const;
    void SendQueuedTagPublishes();
    // Writes what is queued to the socket at once, the mark still to follow
    // behind the whole chunk; only while no mark is out.
    void SendTagPublishesAhead();
    // Hands queued values to the library until the chunk holds kTagPublishesPerMark.
    void HandQueuedTagPublishesOver();
    // Gives up on a mark the broker has not answered for long.
    void ExpireStaleMark();
    // How long until a mark that values wait behind is given up on;
    // negative when no value waits behind a mark.
    qint64 StaleMarkDelayMs() const;
    void ForgetQueuedTagPublishes();
    // Sends what is queued while the window lets chunks go.
    void SendMarkedChunks();
    struct QueuedTagPublish {
        QString topic;
        QByteArray utf8;
        // Held in place up to its inline size, as most tag values are, so
        // a value queued costs no allocation of its own.
        QVarLengthArray<char, 40> payload;
    };
    // In the order each topic was first queued; the index points into the
    // deque, whose elements stay where they are while its ends change.
    std::deque<QueuedTagPublish> tagQueue;
    QHash<NameKey, QueuedTagPublish*> tagQueueByTopic;
    // tagQueue's length, for readers on other threads.
    std::atomic<qint64> tagQueueLength{0};
    // The marks on their way to the broker, and how many may be.
    MqttMarkWindow markWindow;
    std::atomic<int> mostMarksInFlight{0};
    // Answers a batch whose values are out once the broker is about to
    // have carried them (see MqttMarkWindow::AnswerInNs).
    AnyThreadTimer* answerTimer = nullptr;
    // Values of the chunk handed to the library and not yet behind a mark.
    qsizetype unmarkedTagPublishes = 0;
    // The library holds nothing but the mark queued last: one packet, which
    // leaves in a segment of its own without being held.
    bool libraryHoldsOneMark = false;
    // A call of SendQueuedTagPublishes is queued for the next turn.
    bool tagSendQueued = false;

    // A message as the library delivered it.
    struct ReceivedMessage {
        QString topic;
        QByteArray payload;
    };
    // Past this many waiting messages the newest message on a topic replaces
    // the older one still waiting: a tag value is a state.
    static constexpr qsizetype kReceivedBound = 20000;
    // Messages the library delivered and the protocol has not yet taken:
    // one queued call carries all that arrived meanwhile.
    QMutex receivedMutex;
    CoalescingQueue<ReceivedMessage> received{kReceivedBound,
                                              [](const ReceivedMessage& message) { return message.topic; }};
    QElapsedTimer lastCoalescedLog;
    qint64 coalescedSinceLog = 0;
    void NoteCoalescedMessages(qint64 count);

    // Outgoing pacing (mqtt_client_outgoing.cpp).
    // How many more publishes the library may take now; measures the socket.
    qint64 OutgoingRoom();
    void WaitForOutgoingRoom();
    void ContinueInNextTurn();
    // Looks at the held batches again in delayNs.
    void AnswerLater(qint64 delayNs);
    void ResumeHeldBatchesAfterSessionEnd();

    // A publish batch not yet wholly handed to the library, answered once it
    // is and the broker has taken its tag values.
    struct HeldBatch {
        QList<PublishRequest> requests;
        QList<bool> accepted;
        std::shared_ptr<QPromise<QList<bool>>> promise;
    };
    std::deque<HeldBatch> heldBatches;
    // A call of ContinueHeldBatches is queued for the next turn.
    bool continuationQueued = false;
    // Counted up before each mosquitto_publish, down in the publish
    // callback, and the same for tag values framed here, down once written;
    // zero again once a session's handle is gone.
    std::atomic<qint64> outgoing{0};
    // Publishes out of the count above: written, or dropped with their socket.
    void PublishesLeft(qint64 count);
    // Tag values framed here and not yet wholly written.
    Qos0PublishBuffer framedPublishes;
    // Written publishes still in the socket, measured when a batch is handed
    // over; zero again once a session's handle is gone.
    std::atomic<qint64> socketBacklog{0};
    // A waiting batch asked for a writable notice, which the socket gives
    // once its unsent bytes fall below the low-water mark.
    bool waitingForSocket = false;
    // Bytes and count of recent publishes, for their average size.
    qint64 publishedBytes = 0;
    qint64 publishedPackets = 0;
    // Set by a waiting batch, taken by the first publish callback that finds
    // the backlog low enough, so a wait wakes with one queued call.
    std::atomic<bool> drainWanted{false};
    // Looks again while a batch waits, in case a wake-up was missed.
    QTimer* outgoingRecheck = nullptr;
};
