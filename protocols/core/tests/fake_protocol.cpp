#include "fake_protocol.h"

#include "thread_annotations.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

#include <future>

const QString FakeProtocol::kTypeName = QStringLiteral("Fake Device");

namespace {

QMutex& Lock()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, FakeProtocol*>& Live()
{
    static QHash<QString, FakeProtocol*> live;
    return live;
}

FakeProtocol::WriteObserver& Observer()
{
    static FakeProtocol::WriteObserver observer;
    return observer;
}

QList<FakeProtocol::Event>& Events()
{
    static QList<FakeProtocol::Event> events;
    return events;
}

[[maybe_unused]] const bool kRegistered = FakeProtocol::Register();

}  // namespace

bool FakeProtocol::Register()
{
    ProtocolIf::RegisterDriver<FakeProtocol>(kType, kTypeName);
    return ProtocolIf::Registry().contains(kType);
}

FakeProtocol::FakeProtocol(const ProtocolData& data, QObject* parent) : ConnectionProtocolBase(data, parent)
{
    protocolData.type = kType;
    NormalizeData(protocolData);
    registeredName = protocolData.name;
    {
        QMutexLocker locker(&Lock());
        Live().insert(registeredName, this);
    }
    connect(this, &ProtocolBase::ProtocolDataChanged, this, [this]() {
        QMutexLocker locker(&Lock());
        if (Live().value(registeredName) == this)
            Live().remove(registeredName);
        registeredName = protocolData.name;
        Live().insert(registeredName, this);
    });
}

void FakeProtocol::NormalizeData(ProtocolData& data)
{
    ConnectionProtocolBase::NormalizeData(data);
    data.icon = QStringLiteral("qrc:/images/images/fake_device.png");
    data.SetMissingCustomProtocolData(
        {{QStringLiteral("FakeConnect"), QStringLiteral("accept")}, {QStringLiteral("FakeEcho"), true}});
}

FakeProtocol::~FakeProtocol()
{
    QMutexLocker locker(&Lock());
    if (Live().value(registeredName) == this)
        Live().remove(registeredName);
    Events().append({registeredName, QStringLiteral("destroyed"), {},
                     QThread::currentThread() == thread() ? QStringLiteral("own-thread") : QStringLiteral("foreign")});
}

QFuture<bool> FakeProtocol::PublishWithScript(QString holder, QString value, QString sender,
                                              QMap<QString, QVariant> script_config)
{
    {
        QMutexLocker locker(&Lock());
        Events().append({registeredName, QStringLiteral("script-publish"), holder,
                         script_config.value(QStringLiteral("ScriptName")).toString()});
    }
    return ConnectionProtocolBase::PublishWithScript(holder, value, sender, script_config);
}

void FakeProtocol::WriteToTag(QString tag, QString value)
{
    if (const WriteObserver& observer = Observer())
        observer(protocolData.name, tag, value);
    else
        Record(QStringLiteral("write"), tag, value);
    const QVariant drop = protocolData.customData.value(QStringLiteral("FakeDropOnWrite"));
    if (drop.isValid() && drop.toString() == value) {
        protocolData.SetConnected(false);
        CheckIfDisconnectionWasFromUser();
        return;
    }
    if (!protocolData.customData.value(QStringLiteral("FakeEcho")).toBool())
        return;
    const auto it = protocolData.tags.find(tag);
    if (it != protocolData.tags.end())
        ReceivedData(value, *it);
}

void FakeProtocol::HandleConnectEvent()
{
    Record(QStringLiteral("connect"));
    const QString mode = protocolData.customData.value(QStringLiteral("FakeConnect")).toString();
    if (mode == QLatin1String("pending")) {
        connecting = true;
        ReportConnecting();
    } else if (mode == QLatin1String("fail")) {
        protocolData.SetConnected(false);
        CheckIfDisconnectionWasFromUser();
    } else {
        FinishConnect();
    }
}

bool FakeProtocol::IsConnecting() const
{
    return connecting;
}

bool FakeProtocol::AcceptProtocolData(const ProtocolData& data)
{
    // Reads only the data handed in: this runs on the caller's thread.
    return !data.customData.value(QStringLiteral("FakeRefuseData")).toBool();
}

bool FakeProtocol::CanPublishToTag(const ProtocolTag& tag) const
{
    return tag.customData.value(QStringLiteral("Writable"), true).toBool();
}

void FakeProtocol::ReleaseConnection()
{
    connecting = false;
    Record(QStringLiteral("release"));
    const int delay = protocolData.customData.value(QStringLiteral("FakeDisconnectDelayMs")).toInt();
    if (delay > 0)
        QThread::msleep(static_cast<unsigned long>(delay));
}

void FakeProtocol::FinishConnect()
{
    connecting = false;
    MarkConnected();
}

void FakeProtocol::Record(const QString& kind, const QString& tag, const QString& value) const
{
    QMutexLocker locker(&Lock());
    Events().append({protocolData.name, kind, tag, value});
}

bool FakeProtocol::Post(const QString& protocol, std::function<void(FakeProtocol&)> action)
{
    // Posting under the lock keeps the instance alive until the call is
    // queued; its destructor takes the same lock before Qt drops its events.
    QMutexLocker locker(&Lock());
    FakeProtocol* fake = Live().value(protocol);
    if (!fake)
        return false;
    KORVANE_HANDOFF_SEND(fake);
    QMetaObject::invokeMethod(
        fake,
        [fake, action = std::move(action)]() {
            KORVANE_HANDOFF_RECEIVE(fake);
            action(*fake);
        },
        Qt::QueuedConnection);
    return true;
}

bool FakeProtocol::Report(const QString& protocol, const QString& tag, const QString& value)
{
    return Post(protocol, [tag, value](FakeProtocol& fake) {
        const auto it = fake.protocolData.tags.find(tag);
        if (it != fake.protocolData.tags.end())
            fake.ReceivedData(value, *it);
    });
}

bool FakeProtocol::ReportBatch(const QString& protocol, const QList<std::pair<QString, QString>>& values)
{
    return Post(protocol, [values](FakeProtocol& fake) {
        const ValueChangeBatch changes(fake);
        for (const auto& [tag, value] : values) {
            const auto it = fake.protocolData.tags.find(tag);
            if (it != fake.protocolData.tags.end())
                fake.ReceivedData(value, *it);
        }
    });
}

bool FakeProtocol::DropConnection(const QString& protocol)
{
    return Post(protocol, [](FakeProtocol& fake) {
        fake.Record(QStringLiteral("release"));
        fake.protocolData.SetConnected(false);
        fake.CheckIfDisconnectionWasFromUser();
    });
}

bool FakeProtocol::CompleteConnect(const QString& protocol)
{
    return Post(protocol, [](FakeProtocol& fake) {
        if (fake.connecting)
            fake.FinishConnect();
    });
}

std::optional<QVariant> FakeProtocol::Query(const QString& protocol, std::function<QVariant(FakeProtocol&)> query)
{
    auto answer = std::make_shared<std::promise<QVariant>>();
    std::future<QVariant> future = answer->get_future();
    FakeProtocol* local = nullptr;
    {
        QMutexLocker locker(&Lock());
        local = Live().value(protocol);
        if (local && local->thread() != QThread::currentThread())
            local = nullptr;
    }
    if (local)
        return query(*local);
    if (!Post(protocol, [answer, query](FakeProtocol& fake) { answer->set_value(query(fake)); }))
        return std::nullopt;
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

void FakeProtocol::SetWriteObserver(WriteObserver observer)
{
    // Install it while no device writes: it is read without the lock.
    Observer() = std::move(observer);
}

const QList<FakeProtocol::Event> FakeProtocol::Journal()
{
    // An element-wise copy: a shared copy would let a device's next append
    // move the elements that the reader is still looking at.
    QMutexLocker locker(&Lock());
    QList<Event> copy;
    copy.reserve(Events().size());
    for (const Event& event : std::as_const(Events()))
        copy.append(event);
    return copy;
}

int FakeProtocol::CountEvents(const QString& protocol, const QString& kind)
{
    QMutexLocker locker(&Lock());
    int count = 0;
    for (const Event& event : std::as_const(Events()))
        count += event.protocol == protocol && event.kind == kind ? 1 : 0;
    return count;
}

void FakeProtocol::ClearJournal()
{
    QMutexLocker locker(&Lock());
    Events().clear();
}

int FakeProtocol::LiveCount()
{
    QMutexLocker locker(&Lock());
    return static_cast<int>(Live().size());
}
