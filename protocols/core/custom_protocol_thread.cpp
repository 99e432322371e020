#include "custom_protocol_thread.h"

#include "protocol_if.h"
#include "thread_annotations.h"

#include <QMetaObject>
#include <QThread>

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

void CustomProtocolThread::RemoveProtocol(const QString& name, std::shared_ptr<ProtocolIf>& protocol, QThread* target)
{
    if (protocolNames.contains(name) && protocol && target && protocol->thread() != target) {
        if (!thread->isRunning())
            thread->start(QThread::InheritPriority);
        const Qt::ConnectionType how =
            QThread::currentThread() == protocol->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
        KORVANE_HANDOFF_SEND(protocol.get());
        QMetaObject::invokeMethod(protocol.get(), "MoveToThreadSlot", how, Q_ARG(QThread*, target));
        KORVANE_HANDOFF_RECEIVE(protocol.get());
    }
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
    for (auto it = workers.begin(); it != workers.end(); ++it) {
        if (!(*it)->IsProtocolInThread(name))
            continue;
        (*it)->RemoveProtocol(name, protocol, target);
        if ((*it)->IstThreadEmpty())
            workers.erase(it);
        return;
    }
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
