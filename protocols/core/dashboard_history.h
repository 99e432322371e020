#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// A dashboard's request for the past values of one tag, as it arrived over MQTT.
struct DashboardHistoryRequest {
    int version = 1;
    QString requestId;
    QString clientId;
    QString sourceTopic;
    qint64 fromMs = 0;
    qint64 toMs = 0;
    int maxPoints = 5000;
    int maxPointsPerChunk = 500;
};

// One stored sample.
struct DashboardHistoryPoint {
    qint64 timestampMs = 0;
    double value = 0.0;
};

// The answer of a history query; an empty errorCode means success.
struct DashboardHistoryResult {
    QList<DashboardHistoryPoint> points;
    QString errorCode;
    QString errorMessage;
};

Q_DECLARE_METATYPE(DashboardHistoryRequest)
Q_DECLARE_METATYPE(DashboardHistoryResult)

// Topics, request validation, response chunks and series reduction of the
// dashboard history exchange. Stateless; callable from any thread.
namespace DashboardHistory {

inline constexpr qsizetype kMaxRequestBytes = 16384;

// Settings of a dashboard tag (in its customData) and of an MQTT protocol.
inline const QString kDashboardModeKey = QStringLiteral("DashboardMode");
inline const QString kDashboardModeInclude = QStringLiteral("Include");
inline const QString kDashboardModeIgnore = QStringLiteral("Ignore");
inline const QString kHistoryProtocolKey = QStringLiteral("DashboardHistoryProtocol");
inline const QString kHistoryTagKey = QStringLiteral("DashboardHistoryTag");
inline const QString kDashboardEnabledKey = QStringLiteral("MqttDashboardEnabled");

QString RequestTopic(const QString& sourceTopic);
QString ResponseTopic(const DashboardHistoryRequest& request);
bool IsSupportedSourceTopic(const QString& topic);

bool ParseRequest(const QByteArray& payload, const QString& sourceTopic,
                  DashboardHistoryRequest& request, QString& error);

QByteArray ResponsePayload(const DashboardHistoryRequest& request, int chunkIndex, bool more,
                           const QList<DashboardHistoryPoint>& points, const QString& code,
                           const QString& message);

QList<DashboardHistoryPoint> Downsample(const QList<DashboardHistoryPoint>& points, int maxPoints,
                                        qint64 fromMs, qint64 toMs);

} // namespace DashboardHistory
