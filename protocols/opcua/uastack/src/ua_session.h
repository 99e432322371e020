// A session of a server: who may use it, when it expires, its subscriptions and the Publish requests
// it has waiting.
#pragma once

#include <QList>
#include <QMap>
#include <deque>
#include <memory>

#include "ua_subscription.h"

namespace ua {

class ServerChannel;

struct PendingPublish {
    ServerChannel *channel = nullptr;
    uint32_t requestId = 0;
    uint32_t requestHandle = 0;
    int64_t deadlineMs = 0;  // 0: none
    QList<StatusCode> acknowledgementResults;
};

struct BrowseContinuation {
    QByteArray id;
    QList<ReferenceDescription> remaining;
};

struct Session {
    NodeId sessionId;
    NodeId authenticationToken;
    QByteArray name;
    double timeoutMs = 0;
    int64_t lastUsedMs = 0;
    bool activated = false;
    ServerChannel *channel = nullptr;
    std::map<uint32_t, std::unique_ptr<Subscription>> subscriptions;
    std::deque<PendingPublish> publishQueue;
    QList<BrowseContinuation> continuations;
};

}  // namespace ua
