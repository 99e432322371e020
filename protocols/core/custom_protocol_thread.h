#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ProtocolIf;
class QThread;

// One worker thread ("ProtocolPoolThread") and the names of the protocols
// that live on it, at most kCapacity. Used only from the manager's thread.
class CustomProtocolThread {
public:
    static constexpr int kCapacity = 50;

    CustomProtocolThread();
    ~CustomProtocolThread();
    CustomProtocolThread(const CustomProtocolThread&) = delete;
    CustomProtocolThread& operator=(const CustomProtocolThread&) = delete;

    void StartThread();
    void StopThread();
    void AddProtocol(const QString& name, const std::shared_ptr<ProtocolIf>& protocol);
    // Hands the protocol over to target (waiting for the worker to do so) and
    // takes its name off the list; stops the thread once the list is empty.
    void RemoveProtocol(const QString& name, std::shared_ptr<ProtocolIf>& protocol, QThread* target);
    bool RenameProtocol(const QString& old_name, const QString& new_name);
    bool IsProtocolInThread(const QString& name) const;
    bool IstThreadEmpty() const;
    bool IsThreadFull() const;
    QThread* Thread() const { return thread.get(); }

private:
    QStringList protocolNames;
    std::shared_ptr<QThread> thread;
    const int capacity = kCapacity;
};

// The ordered set of workers: a protocol goes to the first worker that has
// room and does not list its name; an emptied worker is deleted.
class CustomProtocolThreadPool {
public:
    CustomProtocolThreadPool() = default;
    ~CustomProtocolThreadPool();
    CustomProtocolThreadPool(const CustomProtocolThreadPool&) = delete;
    CustomProtocolThreadPool& operator=(const CustomProtocolThreadPool&) = delete;

    void AddProtocolToThread(const QString& name, const std::shared_ptr<ProtocolIf>& protocol);
    void RemoveProtocolFromThread(const QString& name, std::shared_ptr<ProtocolIf>& protocol, QThread* target);
    bool RenameProtocolInThread(const QString& old_name, const QString& new_name);
    void Shutdown();

    int WorkerCount() const { return static_cast<int>(workers.size()); }
    const CustomProtocolThread& Worker(int index) const { return *workers.at(static_cast<std::size_t>(index)); }

private:
    std::vector<std::unique_ptr<CustomProtocolThread>> workers;
};
