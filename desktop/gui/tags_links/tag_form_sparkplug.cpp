#include "tags_links/tag_form_mqtt.h"

#include "sparkplug_config.h"
#include "sparkplug_metric_codec.h"

namespace TagForm {

namespace {

const QString kMetric = QStringLiteral("Metric");
const QString kTopic = QStringLiteral("Topic");
const QString kMetricKey = QString::fromLatin1(Protocols::kSparkplugMetricKey);
const QString kDataTypeKey = QString::fromLatin1(SparkplugConfig::kDataTypeKey);
const QString kDeviceKey = QString::fromLatin1(SparkplugConfig::kDeviceKey);
const QString kDefaultDataType = QString::fromLatin1(SparkplugConfig::kDefaultDataType);

}  // namespace

void AddSparkplugFields(const QVariantMap& tag_settings, Form& form)
{
    const QString publishAs = QStringLiteral("publishAs");
    form.Add(ComboField(publishAs, Tr("Publish as"), true,
                        Options({{"Plain MQTT topic", kTopic}, {"Sparkplug B metric", kMetric}})),
             tag_settings.value(kMetricKey).toBool() ? kMetric : kTopic);
    form.Add(ShownWhen(ComboField(QStringLiteral("sparkplugDataType"), Tr("Sparkplug data type"), false,
                                  NameOptions(SparkplugMetricCodec::DataTypes())),
                       publishAs, kMetric),
             tag_settings.value(kDataTypeKey, kDefaultDataType).toString());
    form.Add(ShownWhen(TextField(QStringLiteral("sparkplugDevice"), Tr("Sparkplug device"), false,
                                 Tr("Device ID; empty for an edge node metric")),
                       publishAs, kMetric),
             tag_settings.value(kDeviceKey).toString());
}

void ApplySparkplugFormValues(const QVariantMap& values, QVariantMap& data)
{
    const QString publishAs =
        values.value(QStringLiteral("publishAs"), data.value(kMetricKey).toBool() ? kMetric : kTopic).toString();
    if (publishAs != kMetric) {
        data.remove(kMetricKey);
        data.remove(kDataTypeKey);
        data.remove(kDeviceKey);
        return;
    }
    data.insert(kMetricKey, true);
    data.insert(kDataTypeKey,
                values.value(QStringLiteral("sparkplugDataType"), data.value(kDataTypeKey, kDefaultDataType)).toString());
    const QString device =
        values.value(QStringLiteral("sparkplugDevice"), data.value(kDeviceKey)).toString().trimmed();
    if (device.isEmpty())
        data.remove(kDeviceKey);
    else
        data.insert(kDeviceKey, device);
}

}  // namespace TagForm
