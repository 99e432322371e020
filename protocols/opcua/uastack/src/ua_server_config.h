// What a server is told before it starts, and the bounds that keep outside clients from exhausting it.
#pragma once

#include <QString>

#include "ua_tcp.h"

namespace ua {

struct ServerConfig {
    QString host;          // bind address; empty listens on all interfaces
    uint16_t port = 4840;  // 0 picks a free port (tests)
    QString serverUrl;     // the one URL the server announces; empty gives opc.tcp://<host>:<port>
    QString applicationName = QStringLiteral("uastack server");
    QString applicationUri = QStringLiteral("urn:korvane:uastack:server");
    TransportLimits transport;

    int maxChannels = 64;
    int maxSessions = 32;
    int maxSubscriptions = 64;             // over all sessions
    int maxMonitoredItems = 20000;         // over all subscriptions
    int maxPublishRequestsPerSession = 16; // queued Publish requests; the oldest is answered past this
    int maxQueueSize = 100;                // notifications a monitored item keeps
    int maxNotificationsPerPublish = 5000;
    int maxOperationsPerRequest = 20000;
    int maxContinuationPoints = 8;         // per session
    int maxReferencesPerBrowse = 5000;     // per node and response when the client sets no smaller bound

    int helloTimeoutMs = 10000;            // a connection must say Hello and open a channel within this
    int sessionlessChannelTimeoutMs = 60000;
    double minSessionTimeoutMs = 1000;
    double maxSessionTimeoutMs = 3600000;
    uint32_t minChannelLifetimeMs = 1000;
    uint32_t maxChannelLifetimeMs = 3600000;
    double minPublishingIntervalMs = 5;
    double minSamplingIntervalMs = 5;
};

}  // namespace ua
