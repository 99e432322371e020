#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>

// Another local user attacking a Unix stream socket from a child process
// (the test must run as root to become that user). The child dies with the
// object, or with the test process.
class ForeignPeers {
public:
    enum class Mode {
        // Keeps count connections open without a word, opening each again as
        // soon as the listener closes it.
        Hold,
        // Connects and hangs up again and again, count connections at a time.
        Churn,
        // As Hold, but sends request on each connection it opens and never
        // reads what comes back.
        Ask,
        // As Ask, but sends request again and again, back to back, as fast
        // as the listener takes it in.
        Pipeline,
    };

    // The child runs as uid with gid as its only group.
    ForeignPeers(const QString& path, uid_t uid, gid_t gid, int count, Mode mode, const QByteArray& request = {});
    ~ForeignPeers();
    ForeignPeers(const ForeignPeers&) = delete;
    ForeignPeers& operator=(const ForeignPeers&) = delete;

    // Connections the child opened so far.
    long long Opened() const;

private:
    pid_t child = -1;
    // Counted by the child in memory shared with this process.
    std::atomic<long long>* opened = nullptr;
};
