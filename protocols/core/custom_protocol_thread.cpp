#include "custom_protocol_thread.h"

#include "protocol_if.h"
#include "thread_annotations.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <algorithm>

CustomProtocolThread::CustomProtocolThread() : thread(std::make_shared<QThread>())
{
    thread->setObjectName(QStringLiteral("ProtocolPoolThread"));
}

CustomProtocolThread::~CustomProtocolThread()
{
    StopThread();
}

void CustomProtocolThread::StartThread()
{
    if (!protocolNames.isEmpty() && !thread->isRunning())
        thread->start(QThread::InheritPriority);
}

void CustomProtocolThread::StopThread()
{
    if (thread->isRunning()) {
        thread->quit();
        thread->wait();
    }
}

void CustomProtocolThread::AddProtocol(const QString& name, const std::shared_ptr<ProtocolIf>& protocol)
{
    if (IsThreadFull())
        return;
    protocolNames.append(name);
    KORVANE_HANDOFF_SEND(protocol.get());
    protocol->moveToThread(thread.get());
}

void CustomProtocolThread::ForgetProtocol(const QString& name)
{
    protocolNames.removeAll(name);
    if (protocolNames.isEmpty())
        StopThread();
}

bool CustomProtocolThread::RenameProtocol(const QString& old_name, const QString& new_name)
{
    if (old_name == new_name)
        return true;
    if (!protocolNames.contains(old_name) || protocolNames.contains(new_name))
        return false;
    protocolNames.removeAll(old_name);
    protocolNames.append(new_name);
    return true;
}

bool CustomProtocolThread::IsProtocolInThread(const QString& name) const
{
    return protocolNames.contains(name);
}

bool CustomProtocolThread::IstThreadEmpty() const
{
    return protocolNames.isEmpty();
}

bool CustomProtocolThread::IsThreadFull() const
{
    return protocolNames.size() >= capacity;
}

CustomProtocolThreadPool::~CustomProtocolThreadPool()
{
    Shutdown();
}

void CustomProtocolThreadPool::AddProtocolToThread(const QString& name, const std::shared_ptr<ProtocolIf>& protocol)
{
    CustomProtocolThread* chosen = nullptr;
    for (const auto& worker : workers) {
        if (!worker->IsProtocolInThread(name) && !worker->IsThreadFull()) {
            chosen = worker.get();
            break;
        }
    }
    if (!chosen) {
        workers.push_back(std::make_unique<CustomProtocolThread>());
        chosen = workers.back().get();
    }
    chosen->AddProtocol(name, protocol);
    chosen->StartThread();
}

void CustomProtocolThreadPool::RemoveProtocolFromThread(const QString& name, std::shared_ptr<ProtocolIf>& protocol,
                                                        QThread* target)
{
    RemoveProtocolsFromThreads({{name, protocol}}, target);
}

void CustomProtocolThreadPool::RemoveProtocolsFromThreads(const QList<Removal>& removals, QThread* target)
{
    QSemaphore handedOver;
    int awaited = 0;
    QList<ProtocolIf*> moved;
    for (const auto& [name, protocol] : removals) {
        const auto worker = Listing(name);
        if (worker == workers.end() || !protocol || !target || protocol->thread() == target)
            continue;
        if (!(*worker)->Thread()->isRunning())
            (*worker)->Thread()->start(QThread::InheritPriority);
        ProtocolIf* raw = protocol.get();
        moved.append(raw);
        KORVANE_HANDOFF_SEND(raw);
        // Qt moves an object only on its own thread.
        if (QThread::currentThread() == raw->thread()) {
            raw->MoveToThreadSlot(target);
            continue;
        }
        QMetaObject::invokeMethod(
            raw,
            [raw, target, &handedOver] {
                raw->MoveToThreadSlot(target);
                handedOver.release();
            },
            Qt::QueuedConnection);
        ++awaited;
    }
    handedOver.acquire(awaited);
    for (ProtocolIf* raw : std::as_const(moved))
        KORVANE_HANDOFF_RECEIVE(raw);
    for (const Removal& removal : removals) {
        const auto worker = Listing(removal.first);
        if (worker == workers.end())
            continue;
        (*worker)->ForgetProtocol(removal.first);
        if ((*worker)->IstThreadEmpty())
            workers.erase(worker);
    }
}

std::vector<std::unique_ptr<CustomProtocolThread>>::iterator CustomProtocolThreadPool::Listing(const QString& name)
{
    return std::find_if(workers.begin(), workers.end(),
                        [&name](const auto& worker) { return worker->IsProtocolInThread(name); });
}

bool CustomProtocolThreadPool::RenameProtocolInThread(const QString& old_name, const QString& new_name)
{
    bool renamed = false;
    for (const auto& worker : workers) {
        renamed = worker->RenameProtocol(old_name, new_name);
        if (renamed)
            break;
    }
    return renamed;
}

void CustomProtocolThreadPool::Shutdown()
{
    for (const auto& worker : workers)
        worker->StopThread();
    while (!workers.empty())
        workers.pop_back();
}
