#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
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
    // Takes the name off the list; stops the thread once the list is empty.
    void ForgetProtocol(const QString& name);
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
    // Hands the protocol over to target (waiting for its worker to do so; no
    // hand-over without a target) and takes its name off its worker, which
    // stops and goes once empty.
    void RemoveProtocolFromThread(const QString& name, std::shared_ptr<ProtocolIf>& protocol, QThread* target);
    // The same for many protocols, every worker asked at once and all waited
    // for together: one round trip instead of one per protocol.
    using Removal = std::pair<QString, std::shared_ptr<ProtocolIf>>;
    void RemoveProtocolsFromThreads(const QList<Removal>& removals, QThread* target);
    bool RenameProtocolInThread(const QString& old_name, const QString& new_name);
    void Shutdown();

    int WorkerCount() const { return static_cast<int>(workers.size()); }
    const CustomProtocolThread& Worker(int index) const { return *workers.at(static_cast<std::size_t>(index)); }

private:
    // The worker whose list holds name; end() when none does.
    std::vector<std::unique_ptr<CustomProtocolThread>>::iterator Listing(const QString& name);

    std::vector<std::unique_ptr<CustomProtocolThread>> workers;
};
