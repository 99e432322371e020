#include "protocol_manager.h"

#include "future_continuation.h"
#include "protocol_base.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <future>

ProtocolManager::ProtocolManager()
{
    qRegisterMetaType<ProtocolData>("ProtocolData");
    qRegisterMetaType<DashboardHistoryRequest>("DashboardHistoryRequest");
    qRegisterMetaType<DashboardHistoryResult>("DashboardHistoryResult");
}

ProtocolManager::~ProtocolManager()
{
    // Deleted here and now: nothing may outlive the manager.
    RemoveInstances(instances.keys(), QThread::currentThread());
    instances.clear();
    if (disposalThread) {
        // Protocols still held elsewhere when they were removed, deleted
        // later there, are deleted as the thread ends.
        disposalContext->deleteLater();
        disposalThread->quit();
        disposalThread->wait();
    }
}

QThread* ProtocolManager::DisposalThread()
{
    if (!disposalThread) {
        disposalThread = std::make_unique<QThread>();
        disposalThread->setObjectName(QStringLiteral("ProtocolDisposal"));
        disposalContext = new QObject;
        disposalContext->moveToThread(disposalThread.get());
        disposalThread->start(QThread::LowPriority);
    }
    return disposalThread.get();
}

void ProtocolManager::SetProtocolFactory(Factory factory)
{
    protocolFactory = std::move(factory);
}

void ProtocolManager::CreateNewProtocolInstance(QString name, ProtocolType type, ProtocolData data)
{
    InstallInstance(name, MakeInstance(type, data));
}

ProtocolIf::Pointer ProtocolManager::MakeInstance(ProtocolType type, const ProtocolData& data) const
{
    return protocolFactory ? protocolFactory(data, nullptr) : ProtocolIf::CreateProtocol(type, data, nullptr);
}

void ProtocolManager::InstallInstance(const QString& name, ProtocolIf::Pointer created)
{
    if (!created) {
        instances.remove(name);
        qWarning() << "Failed to create protocol instance:" << name;
        return;
    }
    std::shared_ptr<ProtocolIf> instance(created.release(), ProtocolIf::CustomProtocolDeleter());
    const auto previous = instances.constFind(name);
    if (previous != instances.constEnd()) {
        // The replaced instance dies on its worker; its name leaves the worker's
        // list so the worker can stop once empty and the name can be placed again.
        std::shared_ptr<ProtocolIf> old = *previous;
        instances.remove(name);
        ForgetDestination(name);
        const bool on_worker = !protocolFactory;
        old.reset();
        if (on_worker) {
            std::shared_ptr<ProtocolIf> none;
            threadPool.RemoveProtocolFromThread(name, none, nullptr);
        }
    }
    instances.insert(name, instance);
    if (!protocolFactory)
        threadPool.AddProtocolToThread(name, instance);
    ProtocolIf* raw = instance.get();
    if (auto* base = qobject_cast<ProtocolBase*>(raw)) {
        // Changes travel in batches with their links; see link_forwarding.cpp.
        const std::shared_ptr<ValueChangeInbox> inbox = base->ValueChanges();
        inbox->Attach();
        connect(
            base, &ProtocolBase::ValueChangesPending, this, [this, inbox]() { ForwardValueChanges(inbox); },
            Qt::QueuedConnection);
    } else {
        connect(raw, &ProtocolIf::ValueChanged, this, &ProtocolManager::ProtocolValueChanged, Qt::QueuedConnection);
    }
    connect(raw, &ProtocolIf::ProtocolStatusChanged, this, &ProtocolManager::ProtocolStatusChanged,
            Qt::QueuedConnection);
    connect(raw, &ProtocolIf::DashboardHistoryRequestReceived, this,
            &ProtocolManager::DashboardHistoryRequestReceived, Qt::QueuedConnection);
    emit ConfigurationChanged();
}

void ProtocolManager::RemoveProtocolInstance(QString name)
{
    RemoveInstances({name});
}

void ProtocolManager::RemoveAllProtocols()
{
    RemoveInstances(instances.keys());
    instances.clear();
}

void ProtocolManager::RemoveInstances(const QStringList& names, QThread* target, const WorkRunner& wait)
{
    // Every protocol is asked to disconnect, and then handed back from its
    // worker, before the first is waited for: with many protocols the steps
    // run side by side on their threads instead of one round trip each.
    QList<CustomProtocolThreadPool::Removal> removed;
    QList<QFuture<void>> disconnected;
    for (const QString& name : names) {
        if (const std::shared_ptr<ProtocolIf> instance = instances.value(name)) {
            removed.append({name, instance});
            disconnected.append(instance->Disconnect());
        }
    }
    const auto waitForDisconnects = [&disconnected] {
        for (QFuture<void>& future : disconnected)
            future.waitForFinished();
    };
    wait ? wait(waitForDisconnects) : waitForDisconnects();
    if (!protocolFactory && !removed.isEmpty())
        threadPool.RemoveProtocolsFromThreads(removed, target ? target : DisposalThread());
    for (const auto& [name, instance] : std::as_const(removed)) {
        QObject::disconnect(instance.get(), nullptr, nullptr, nullptr);
        instances.remove(name);
        ForgetDestination(name);
        jsonCache.Forget(name);
        emit ConfigurationChanged();
    }
    ReleaseOnDisposalThread(removed, wait);
}

void ProtocolManager::ReleaseOnDisposalThread(QList<CustomProtocolThreadPool::Removal>& removed,
                                              const WorkRunner& wait)
{
    QList<std::shared_ptr<ProtocolIf>> held;
    for (auto& removal : removed) {
        if (disposalThread && removal.second && removal.second->thread() == disposalThread.get())
            held.append(std::move(removal.second));
    }
    if (held.isEmpty())
        return;
    // Waited for: a removal is over, its protocols deleted, when it returns.
    std::promise<void> released;
    std::future<void> done = released.get_future();
    QMetaObject::invokeMethod(
        disposalContext,
        [held = std::move(held), &released]() mutable {
            held.clear();
            released.set_value();
        },
        Qt::QueuedConnection);
    const auto waitForRelease = [&done] { done.wait(); };
    wait ? wait(waitForRelease) : waitForRelease();
}

void ProtocolManager::ChangeProtocolStatus(QString name)
{
    const auto it = instances.constFind(name);
    if (it != instances.constEnd())
        (*it)->ChangeConnectionState();
}

void ProtocolManager::GetProtocolInfo(QString name, std::function<void(ProtocolData)>& callback)
{
    const auto it = instances.constFind(name);
    if (it == instances.constEnd())
        return;
    Protocols::WhenFinished((*it)->GetProperties(), this,
                            [callback = std::move(callback)](const QFuture<ProtocolData>& future) {
                                if (const auto snapshot = Protocols::ResultOf(future))
                                    callback(*snapshot);
                            });
}

int ProtocolManager::GetProtocolCount() const
{
    return static_cast<int>(instances.size());
}

bool ProtocolManager::NameExists(QString name) const
{
    return instances.contains(name);
}

bool ProtocolManager::SetProtocolData(QString name, ProtocolData data, bool rename)
{
    const auto it = instances.constFind(name);
    if (it == instances.constEnd())
        return false;
    std::shared_ptr<ProtocolIf> instance = *it;
    if (!instance->AcceptProtocolData(data))
        return false;
    QString key = name;
    if (rename) {
        instances.remove(name);
        ForgetDestination(name);
        jsonCache.Forget(name);
        key = data.name;
        instances.insert(key, instance);
        threadPool.RenameProtocolInThread(name, key);
    }
    const bool reconnect = data.IsConnected();
    Protocols::WhenFinished(instance->SetProtocolData(std::move(data)), this,
                            [this, key, reconnect](const QFuture<void>& future) {
                                if (future.isCanceled())
                                    return;
                                if (reconnect) {
                                    const auto current = instances.constFind(key);
                                    if (current != instances.constEnd())
                                        (*current)->Connect();
                                }
                                emit ConfigurationChanged();
                            });
    return true;
}

void ProtocolManager::ConnectAllProtocols()
{
    const QStringList names = instances.keys();
    for (const QString& name : names) {
        if (const auto instance = instances.value(name))
            instance->Connect();
    }
}

void ProtocolManager::DisconnectAllProtocols()
{
    const QStringList names = instances.keys();
    for (const QString& name : names) {
        if (const auto instance = instances.value(name))
            instance->Disconnect();
    }
}

void ProtocolManager::CloseAfterDisconnect(const QList<QString>& abandoned)
{
    const QStringList names = instances.keys();
    for (const QString& name : names) {
        if (!abandoned.contains(name))
            RemoveProtocolInstance(name);
    }
    if (abandoned.isEmpty())
        threadPool.Shutdown();
}
