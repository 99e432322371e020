#include "mqtt_dashboard_json_builder.h"

#include "dashboard_history.h"
#include "sparkplug_config.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kDefaultBrokerPort = 1883;
const QString kDefaultLineColor = QStringLiteral("#2f7dd7");
// One hour, as the trend label says; the point counts are the gateway's
// default and upper limit of a history request, and its default chunk size.
constexpr qint64 kDefaultRangeMs = 3600000;
constexpr int kDefaultMaxPoints = 5000;
constexpr int kMaxPoints = 50000;
constexpr int kMaxPointsPerChunk = 500;

QJsonObject BrokerObject(const QMap<QString, QVariant>& settings)
{
    QJsonObject broker{
        {QStringLiteral("host"), settings.value(QStringLiteral("Ip")).toString()},
        {QStringLiteral("port"), settings.value(QStringLiteral("Port"), kDefaultBrokerPort).toInt()},
        {QStringLiteral("autoConnect"), true},
    };
    const QString user = settings.value(QStringLiteral("User")).toString().trimmed();
    if (!user.isEmpty())
        broker.insert(QStringLiteral("username"), user);
    const QString password = settings.value(QStringLiteral("Pass")).toString();
    if (!password.isEmpty())
        broker.insert(QStringLiteral("password"), password);
    return broker;
}

bool HasSetting(const QMap<QString, QVariant>& settings, const QString& key)
{
    return settings.value(key).isValid();
}

QString Unit(const ProtocolTag& tag)
{
    return tag.customData.value(QStringLiteral("Unit")).toString().trimmed();
}

QJsonObject HistoryObject(const QString& topic)
{
    return {
        {QStringLiteral("requestTopic"), DashboardHistory::RequestTopic(topic)},
        {QStringLiteral("responsePrefix"), QStringLiteral("response/")},
        {QStringLiteral("defaultRangeMs"), kDefaultRangeMs},
        {QStringLiteral("defaultMaxPoints"), kDefaultMaxPoints},
        {QStringLiteral("maxPoints"), kMaxPoints},
        {QStringLiteral("maxPointsPerChunk"), kMaxPointsPerChunk},
    };
}

}  // namespace

QList<ProtocolTag> MqttDashboardJsonBuilder::CollectDashboardTags(const ProtocolData& data)
{
    // Sparkplug metrics travel inside the edge node's payloads, not on topics
    // of their own that a page could subscribe to.
    const bool sparkplug = data.customData.value(QLatin1String(Protocols::kSparkplugEnabledKey)).toBool();
    QList<ProtocolTag> tags;
    for (auto it = data.tags.cbegin(); it != data.tags.cend(); ++it) {
        const ProtocolTag& tag = it.value();
        if (sparkplug && tag.customData.value(QLatin1String(Protocols::kSparkplugMetricKey)).toBool())
            continue;
        if (tag.customData.value(DashboardHistory::kDashboardModeKey).toString() !=
            DashboardHistory::kDashboardModeInclude)
            continue;
        ProtocolTag copy = tag;
        if (copy.name.isEmpty())
            copy.name = it.key();
        tags.append(copy);
    }
    return tags;
}

QString MqttDashboardJsonBuilder::DashboardTagTopic(const ProtocolTag& tag)
{
    const QString topic = tag.customData.value(QStringLiteral("Variable")).toString().trimmed();
    return topic.isEmpty() ? tag.name : topic;
}

QJsonDocument MqttDashboardJsonBuilder::Build(const ProtocolData& data) const
{
    QJsonObject document{
        {QStringLiteral("title"), QStringLiteral("Factory Sensor Overview")},
        {QStringLiteral("subtitle"),
         QStringLiteral("Clear health status and recent trends for operations and business teams.")},
        {QStringLiteral("broker"), BrokerObject(data.customData)},
    };

    const QList<ProtocolTag> tags = CollectDashboardTags(data);
    QJsonArray cards;
    QJsonArray trends;
    for (const ProtocolTag& tag : tags) {
        const QString topic = DashboardTagTopic(tag);
        const QString unit = Unit(tag);
        const QMap<QString, QVariant>& settings = tag.customData;
        const bool hasMin = HasSetting(settings, QStringLiteral("Min"));
        const bool hasMax = HasSetting(settings, QStringLiteral("Max"));

        QJsonObject card{
            {QStringLiteral("title"), tag.name},
            {QStringLiteral("topic"), topic},
            {QStringLiteral("value"), 0},
            {QStringLiteral("status"), QStringLiteral("Normal")},
        };
        QJsonObject trend{
            {QStringLiteral("title"), QStringLiteral("%1 Trend").arg(tag.name)},
            {QStringLiteral("topic"), topic},
            {QStringLiteral("lineColor"), settings.value(QStringLiteral("Color"), kDefaultLineColor).toString()},
            {QStringLiteral("trendLabel"), QStringLiteral("Last 1 hour")},
            {QStringLiteral("history"), HistoryObject(topic)},
        };
        if (!unit.isEmpty()) {
            card.insert(QStringLiteral("unit"), unit);
            trend.insert(QStringLiteral("unit"), unit);
        }
        if (hasMin || hasMax) {
            card.insert(QStringLiteral("subtitle"),
                        QStringLiteral("Target band: %1-%2")
                            .arg(settings.value(QStringLiteral("Min")).toString(),
                                 settings.value(QStringLiteral("Max")).toString()));
        }
        if (hasMin)
            trend.insert(QStringLiteral("minY"), settings.value(QStringLiteral("Min")).toDouble());
        if (hasMax)
            trend.insert(QStringLiteral("maxY"), settings.value(QStringLiteral("Max")).toDouble());
        cards.append(card);
        trends.append(trend);
    }
    document.insert(QStringLiteral("cards"), cards);
    document.insert(QStringLiteral("trends"), trends);
    return QJsonDocument(document);
}
