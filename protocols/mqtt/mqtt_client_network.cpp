// libmosquitto's network work, driven from the protocol's thread: the socket
// is watched by notifiers of this thread's event loop and a timer runs the
// library's keep-alive, only when a check can be due (once per keep-alive on
// an idle connection; every second while something waits in the socket or
// behind a mark). Publishes only queue in the library (the handle is
// marked as driven from outside); a batch of publishes goes out in one pass
// as soon as it is handed over, anything else queued during one turn of the
// event loop once the socket is writable, held in full segments while it is
// written. No thread of the library's own hands packets over, and the
// library's callbacks run here, where they still only queue signals. Tag
// values skip the library's queue: the client frames them and writes many
// to a send (Qos0PublishBuffer), ahead of what the library queued after
// them.
// The socket reports itself writable only while few bytes wait unsent in it,
// so what the broker has not read waits in the library, where the pacing
// counts it, rather than in megabytes of socket buffer.
#include "mqtt_client.h"

#include <QSocketNotifier>
#include <QTimer>

#include <linux/sockios.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

namespace {

// Packets read per readable notice, so a flood of incoming messages does
// not hold the thread and delay
// the poll timers of the protocols sharing it; the notifier fires again
// while data waits.
constexpr int kReadPacketsPerTurn = 64;
// Unsent bytes in the socket below which it counts as writable.
constexpr int kUnsentLowWater = 16 * 1024;
// Recent publishes the average size is taken over.
constexpr qint64 kSizeWindowPackets = 4096;
// How often what waits in the socket is measured again, and a mark with
// values behind it looked at, while either lasts.
constexpr qint64 kHousekeepingMs = 1000;
constexpr auto kOutgoingWait = std::chrono::milliseconds(500);
constexpr int kOutgoingPollMs = 5;
constexpr int kOn = 1;

void SetCork(int socket, int on)
{
    setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

qint64 SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MqttClient::StartLoop()
{
    mosquitto_threaded_set(mosquittoHandle.get(), true);
    if (!housekeeping) {
        housekeeping = new QTimer(this);
        housekeeping->setSingleShot(true);
        // A coarse timer may fire 5 % of its interval late: seconds, for a
        // keep-alive check planned a minute ahead.
        housekeeping->setTimerType(Qt::PreciseTimer);
        connect(housekeeping, &QTimer::timeout, this, &MqttClient::RunHousekeeping);
    }
    loopRunning = true;
}

void MqttClient::StartKeepAlive()
{
    housekeepingSchedule.Restart(SteadyNowMs());
    HousekeepingWithin(housekeepingSchedule.KeepAliveDueMs() - SteadyNowMs());
}

void MqttClient::RunHousekeeping()
{
    housekeepingAtMs = -1;
    if (mosquittoHandle) {
        const bool due = SteadyNowMs() >= housekeepingSchedule.KeepAliveDueMs();
        const int socketBefore = mosquitto_socket(mosquittoHandle.get());
        const bool writeBefore = mosquitto_want_write(mosquittoHandle.get());
        mosquitto_loop_misc(mosquittoHandle.get());
        // A PINGREQ queued or the connection closed: the library's
        // keep-alive starts again from now.
        const bool acted = mosquitto_socket(mosquittoHandle.get()) != socketBefore
                           || (!writeBefore && mosquitto_want_write(mosquittoHandle.get()));
        if (due || acted)
            housekeepingSchedule.Checked(SteadyNowMs(), acted);
    }
    WatchSocket();
    socketBacklog.store(UnsentSocketPackets());
    ExpireStaleMark();
    if (!loopRunning)
        return;
    const qint64 now = SteadyNowMs();
    const qint64 markDelay = StaleMarkDelayMs();
    qint64 deadline = markDelay >= 0 ? now + markDelay : -1;
    // While bytes wait to be written or in the socket, the library's checks
    // run and the socket is measured every second, as they always did.
    if (socketBacklog.load() > 0 || (mosquittoHandle && mosquitto_want_write(mosquittoHandle.get())))
        deadline = markDelay >= 0 ? qMin(deadline, now + kHousekeepingMs) : now + kHousekeepingMs;
    HousekeepingWithin(housekeepingSchedule.NextCheckMs(now, deadline) - now);
}

void MqttClient::HousekeepingWithin(qint64 delayMs)
{
    if (delayMs < 0 || !housekeeping || !loopRunning)
        return;
    // Only ever brought forward: the timer runs when it was set to, and
    // then plans the next check from what is due at that moment.
    const qint64 at = SteadyNowMs() + delayMs;
    if (housekeepingAtMs >= 0 && housekeepingAtMs <= at)
        return;
    housekeepingAtMs = at;
    housekeeping->start(static_cast<int>(qMin<qint64>(delayMs, std::numeric_limits<int>::max())));
}

void MqttClient::StopLoop()
{
    if (housekeeping)
        housekeeping->stop();
    housekeepingAtMs = -1;
    ForgetSocket();
    loopRunning = false;
}

void MqttClient::WatchSocket()
{
    const int socket = mosquittoHandle && loopRunning ? mosquitto_socket(mosquittoHandle.get()) : -1;
    if (socket != watchedSocket)
        ForgetSocket();
    if (socket < 0)
        return;
    if (!readNotifier) {
        watchedSocket = socket;
        setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater);
        readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(readNotifier, &QSocketNotifier::activated, this, &MqttClient::ReadFromSocket);
        writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(writeNotifier, &QSocketNotifier::activated, this, &MqttClient::WriteToSocket);
    }
    writeNotifier->setEnabled(waitingForSocket || !framedPublishes.IsEmpty()
                              || mosquitto_want_write(mosquittoHandle.get()));
}

void MqttClient::ForgetSocket()
{
    // Framed values meant for this socket, perhaps one of them half
    // written, must never start a new connection's stream.
    outgoing.fetch_sub(framedPublishes.Clear());
    // The library closes its socket inside its calls; the notifiers may be
    // the ones whose signal is running now.
    for (QSocketNotifier* notifier : {readNotifier, writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    readNotifier = nullptr;
    writeNotifier = nullptr;
    watchedSocket = -1;
}

void MqttClient::ReadFromSocket()
{
    // The library reads one QoS 0 packet per call whatever it is asked for;
    // reading on until the socket is drained spares an event-loop turn per
    // packet. Only an emptied socket leaves EAGAIN behind.
    for (int packet = 0; packet < kReadPacketsPerTurn && mosquittoHandle; ++packet) {
        errno = 0;
        const int rc = mosquitto_loop_read(mosquittoHandle.get(), 1);
        if (rc != MOSQ_ERR_SUCCESS || errno == EAGAIN || errno == EWOULDBLOCK
            || mosquitto_socket(mosquittoHandle.get()) != watchedSocket)
            break;
    }
    // Acknowledged at once, not up to 40 ms later with the next data: a
    // broker that holds a small packet until the last is acknowledged
    // (Nagle, mosquitto's default) would otherwise hold the answer to the
    // second mark out while this client waits for it to send more.
    if (watchedSocket >= 0)
        setsockopt(watchedSocket, IPPROTO_TCP, TCP_QUICKACK, &kOn, sizeof kOn);
    housekeepingSchedule.NoteRead(SteadyNowMs());
    WatchSocket();
}

void MqttClient::WriteToSocket()
{
    WriteQueuedPackets();
    if (waitingForSocket) {
        waitingForSocket = false;
        ContinueHeldBatches();
    }
    WatchSocket();
}

bool MqttClient::FramesTagPublishes() const
{
    return mosquittoHandle && watchedSocket >= 0 && protocolData.IsConnected()
           && mosquitto_socket(mosquittoHandle.get()) == watchedSocket && !mosquitto_want_write(mosquittoHandle.get());
}

void MqttClient::WriteFramedPublishes()
{
    if (framedPublishes.IsEmpty())
        return;
    if (!mosquittoHandle || mosquitto_socket(mosquittoHandle.get()) != watchedSocket) {
        ForgetSocket();
        return;
    }
    // Not noted for the keep-alive: the library did not see these go, and
    // its own check counts only what it wrote.
    const Qos0PublishBuffer::Written written = framedPublishes.WriteTo(watchedSocket);
    if (written.publishes + written.dropped > 0)
        PublishesLeft(written.publishes + written.dropped);
}

void MqttClient::WritePackets()
{
    // A socket that is not watched yet is still connecting; the writable
    // notice takes over then. What the library holds was queued after the
    // framed values, so it waits until they are all written. The library
    // writes packet by packet: a run of them is held until the last is
    // written, so that it leaves in full segments; a lone mark leaves as one.
    WriteFramedPublishes();
    if (mosquittoHandle && watchedSocket >= 0 && framedPublishes.IsEmpty()
        && mosquitto_want_write(mosquittoHandle.get())) {
        const bool hold = !std::exchange(libraryHoldsOneMark, false);
        if (hold)
            SetCork(watchedSocket, 1);
        mosquitto_loop_write(mosquittoHandle.get(), 1);
        housekeepingSchedule.NoteWrite(SteadyNowMs());
        if (hold && mosquitto_socket(mosquittoHandle.get()) == watchedSocket)
            SetCork(watchedSocket, 0);
    }
}

void MqttClient::WriteQueuedPackets()
{
    WritePackets();
    socketBacklog.store(UnsentSocketPackets());
    if (socketBacklog.load() > 0)
        HousekeepingWithin(kHousekeepingMs);
}

qint64 MqttClient::UnsentSocketPackets() const
{
    int unsent = 0;
    if (watchedSocket < 0 || publishedPackets == 0 || ioctl(watchedSocket, SIOCOUTQNSD, &unsent) != 0)
        return 0;
    const qint64 averageBytes = qMax<qint64>(1, publishedBytes / publishedPackets);
    return (unsent + averageBytes - 1) / averageBytes;
}

void MqttClient::NoteOutgoingPacket(qint64 topic_bytes, qint64 payload_bytes, int qos)
{
    // The PUBLISH packet as MQTT frames it: the topic behind its length of
    // two bytes, a packet identifier above QoS 0, on MQTT 5 the length byte
    // of its empty properties, and the payload, after a fixed header of one
    // byte and the remaining length in seven-bit groups. Counted exactly, so
    // that small publishes are not undercounted in the socket's unsent bytes.
    const qint64 remaining = 2 + topic_bytes + (qos > 0 ? 2 : 0) + (mqtt5Session ? 1 : 0) + payload_bytes;
    qint64 lengthBytes = 1;
    for (qint64 rest = remaining >> 7; rest > 0; rest >>= 7)
        ++lengthBytes;
    publishedBytes += 1 + lengthBytes + remaining;
    if (++publishedPackets > kSizeWindowPackets) {
        publishedBytes /= 2;
        publishedPackets /= 2;
    }
}

void MqttClient::WaitForOutgoingPackets()
{
    const auto deadline = std::chrono::steady_clock::now() + kOutgoingWait;
    while ((!framedPublishes.IsEmpty() || mosquitto_want_write(mosquittoHandle.get()))
           && std::chrono::steady_clock::now() < deadline) {
        const int socket = mosquitto_socket(mosquittoHandle.get());
        if (socket < 0)
            return;
        pollfd writable{socket, POLLOUT, 0};
        if (poll(&writable, 1, kOutgoingPollMs) <= 0)
            continue;
        WriteFramedPublishes();
        if (framedPublishes.IsEmpty())
            mosquitto_loop_write(mosquittoHandle.get(), 1);
    }
}
