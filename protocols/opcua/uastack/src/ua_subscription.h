// A subscription of a session: its monitored items are sampled on the server's iterate passes and their
// changes published when the client has a Publish request waiting.
#pragma once

#include <QList>
#include <QMap>
#include <deque>

#include "ua_services.h"

namespace ua {

class AddressSpace;
struct ServerConfig;

struct MonitoredItem {
    uint32_t id = 0;
    ReadValueId item;
    uint32_t clientHandle = 0;
    int32_t mode = MonitoredItemCreateRequest::Reporting;
    int32_t timestamps = TimestampsBoth;
    double samplingIntervalMs = 0;
    uint32_t queueSize = 1;
    bool discardOldest = true;
    int64_t nextSampleMs = 0;
    std::optional<DataValue> last;
    std::deque<DataValue> queue;
};

class Subscription {
public:
    Subscription(uint32_t id, const CreateSubscriptionRequest &request, const ServerConfig &config, int64_t now_ms);

    uint32_t id() const { return m_id; }
    double publishingIntervalMs() const { return m_interval_ms; }
    uint32_t lifetimeCount() const { return m_lifetime_count; }
    uint32_t maxKeepAliveCount() const { return m_keep_alive_count; }
    int itemCount() const { return static_cast<int>(m_items.size()); }

    // New settings; a shorter interval takes effect from the next pass, not after the old one.
    void modify(const ModifySubscriptionRequest &request, const ServerConfig &config, int64_t now_ms);
    MonitoredItemCreateResult addItem(uint32_t item_id, const MonitoredItemCreateRequest &request,
                                      int32_t timestamps, const AddressSpace &space, const ServerConfig &config,
                                      int64_t now_ms);
    StatusCode removeItem(uint32_t item_id);

    void sample(const AddressSpace &space, int64_t now_ms);

    enum class Due { Nothing, Notification, KeepAlive, Expired };
    // What the subscription wants at this moment: a publishing cycle that has notifications or has reached
    // its keep-alive count asks for a Publish request; one that waited past its lifetime count expires.
    Due due(int64_t now_ms, bool request_available);
    // The next notification message; builds a keep-alive when nothing is queued.
    PublishResponse publish(int64_t now_ms);

private:
    bool hasNotifications() const;

    uint32_t m_id;
    double m_interval_ms = 0;
    uint32_t m_lifetime_count = 0;
    uint32_t m_keep_alive_count = 0;
    uint32_t m_max_notifications = 0;
    bool m_publishing_enabled = true;
    int64_t m_next_publish_ms = 0;
    uint32_t m_keep_alive_counter = 0;
    uint32_t m_lifetime_counter = 0;
    bool m_late = false;
    uint32_t m_sequence_number = 0;
    QMap<uint32_t, MonitoredItem> m_items;
};

}  // namespace ua
