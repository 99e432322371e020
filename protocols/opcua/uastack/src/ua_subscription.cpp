#include "ua_subscription.h"

#include "ua_address_space.h"
#include "ua_server_config.h"

namespace ua {

namespace {

constexpr uint32_t k_data_change_filter_binary = 724;
constexpr uint32_t k_max_keep_alive_count = 10000;
constexpr uint32_t k_max_lifetime_count = 100000;
constexpr double k_max_interval_ms = 3600000;

bool sameSample(const DataValue &a, const DataValue &b)
{
    return a.value == b.value && a.status == b.status;
}

}  // namespace

Subscription::Subscription(uint32_t id, const CreateSubscriptionRequest &request, const ServerConfig &config,
                           int64_t now_ms)
    : m_id(id), m_publishing_enabled(request.publishingEnabled)
{
    ModifySubscriptionRequest settings;
    settings.requestedPublishingInterval = request.requestedPublishingInterval;
    settings.requestedLifetimeCount = request.requestedLifetimeCount;
    settings.requestedMaxKeepAliveCount = request.requestedMaxKeepAliveCount;
    settings.maxNotificationsPerPublish = request.maxNotificationsPerPublish;
    m_next_publish_ms = INT64_MAX;
    modify(settings, config, now_ms);
}

void Subscription::modify(const ModifySubscriptionRequest &request, const ServerConfig &config, int64_t now_ms)
{
    const double interval = request.requestedPublishingInterval;
    m_interval_ms = std::isfinite(interval) ? std::clamp(interval, config.minPublishingIntervalMs, k_max_interval_ms)
                                            : config.minPublishingIntervalMs;
    m_keep_alive_count = std::clamp<uint32_t>(request.requestedMaxKeepAliveCount, 1, k_max_keep_alive_count);
    m_lifetime_count = std::clamp<uint32_t>(request.requestedLifetimeCount, 3 * m_keep_alive_count,
                                            k_max_lifetime_count);
    m_next_publish_ms = std::min(m_next_publish_ms, now_ms + static_cast<int64_t>(m_interval_ms));
    const uint32_t bound = static_cast<uint32_t>(config.maxNotificationsPerPublish);
    m_max_notifications = request.maxNotificationsPerPublish == 0 ? bound
                                                                   : std::min(request.maxNotificationsPerPublish, bound);
}

MonitoredItemCreateResult Subscription::addItem(uint32_t item_id, const MonitoredItemCreateRequest &request,
                                                int32_t timestamps, const AddressSpace &space,
                                                const ServerConfig &config, int64_t now_ms)
{
    MonitoredItemCreateResult result;
    const MonitoringParameters &p = request.requestedParameters;
    if (!space.find(request.itemToMonitor.nodeId)) {
        result.statusCode = Status::BadNodeIdUnknown;
        return result;
    }
    const DataValue probe = space.read(request.itemToMonitor.nodeId, request.itemToMonitor.attributeId, timestamps);
    if (probe.status == Status::BadAttributeIdInvalid) {
        result.statusCode = Status::BadAttributeIdInvalid;
        return result;
    }
    if (request.monitoringMode < MonitoredItemCreateRequest::Disabled ||
        request.monitoringMode > MonitoredItemCreateRequest::Reporting) {
        result.statusCode = Status::BadMonitoringModeInvalid;
        return result;
    }
    if (p.filter.encoding != ExtensionObject::Empty && p.filter.typeId != NodeId(0, k_data_change_filter_binary)) {
        result.statusCode = Status::BadMonitoredItemFilterUnsupported;
        return result;
    }
    MonitoredItem item;
    item.id = item_id;
    item.item = request.itemToMonitor;
    item.clientHandle = p.clientHandle;
    item.mode = request.monitoringMode;
    item.timestamps = timestamps;
    const double requested = (p.samplingInterval < 0 || !std::isfinite(p.samplingInterval)) ? m_interval_ms
                                                                                            : p.samplingInterval;
    item.samplingIntervalMs = std::clamp(requested, config.minSamplingIntervalMs, k_max_interval_ms);
    item.queueSize = std::clamp<uint32_t>(p.queueSize, 1, static_cast<uint32_t>(config.maxQueueSize));
    item.discardOldest = p.discardOldest;
    item.nextSampleMs = now_ms;
    m_items.insert(item_id, item);
    sample(space, now_ms);  // the first value goes out with the next publish

    result.monitoredItemId = item_id;
    result.revisedSamplingInterval = item.samplingIntervalMs;
    result.revisedQueueSize = item.queueSize;
    return result;
}

StatusCode Subscription::removeItem(uint32_t item_id)
{
    return m_items.remove(item_id) > 0 ? Status::Good : Status::BadMonitoredItemIdInvalid;
}

void Subscription::sample(const AddressSpace &space, int64_t now_ms)
{
    for (MonitoredItem &item : m_items) {
        if (item.mode == MonitoredItemCreateRequest::Disabled || now_ms < item.nextSampleMs)
            continue;
        item.nextSampleMs = std::max(item.nextSampleMs + static_cast<int64_t>(item.samplingIntervalMs), now_ms);
        DataValue value = space.read(item.item.nodeId, item.item.attributeId, item.timestamps);
        if (item.last && sameSample(*item.last, value))
            continue;
        item.last = value;
        if (item.mode != MonitoredItemCreateRequest::Reporting)
            continue;
        if (item.queue.size() >= item.queueSize) {
            if (item.discardOldest)
                item.queue.pop_front();
            else
                item.queue.pop_back();
        }
        item.queue.push_back(std::move(value));
    }
}

bool Subscription::hasNotifications() const
{
    if (!m_publishing_enabled)
        return false;
    for (const MonitoredItem &item : m_items)
        if (!item.queue.empty())
            return true;
    return false;
}

Subscription::Due Subscription::due(int64_t now_ms, bool request_available)
{
    if (m_late && request_available)
        return hasNotifications() ? Due::Notification : Due::KeepAlive;
    if (now_ms < m_next_publish_ms)
        return Due::Nothing;
    m_next_publish_ms = std::max(m_next_publish_ms + static_cast<int64_t>(m_interval_ms), now_ms);
    const bool notify = hasNotifications();
    if (!notify && ++m_keep_alive_counter < m_keep_alive_count)
        return Due::Nothing;
    if (request_available)
        return notify ? Due::Notification : Due::KeepAlive;
    m_late = true;
    return ++m_lifetime_counter >= m_lifetime_count ? Due::Expired : Due::Nothing;
}

PublishResponse Subscription::publish(int64_t)
{
    m_late = false;
    m_keep_alive_counter = 0;
    m_lifetime_counter = 0;
    PublishResponse response;
    response.subscriptionId = m_id;
    response.notificationMessage.publishTime = nowTicks();
    DataChangeNotification change;
    uint32_t budget = m_max_notifications;
    for (MonitoredItem &item : m_items) {
        while (!item.queue.empty() && budget > 0) {
            change.monitoredItems.append({item.clientHandle, std::move(item.queue.front())});
            item.queue.pop_front();
            --budget;
        }
    }
    if (change.monitoredItems.isEmpty()) {
        response.notificationMessage.sequenceNumber = m_sequence_number + 1;  // a keep-alive uses no number
        return response;
    }
    response.notificationMessage.sequenceNumber = ++m_sequence_number;
    response.notificationMessage.notificationData.append(wrapExtension(Id::DataChangeNotification, change));
    response.moreNotifications = hasNotifications();
    m_late = response.moreNotifications;  // the rest goes out as soon as another request waits
    return response;
}

}  // namespace ua
