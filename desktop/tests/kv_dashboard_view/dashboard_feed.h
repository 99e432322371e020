#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantMap>

struct mosquitto;

// The live values a shown dashboard page reads: a broker subscription on the
// page's topics, the last payload of each topic as text. Stands in for the
// MQTT module of whatever shows the generated pages.
class DashboardFeed : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString host MEMBER host)
    Q_PROPERTY(int port MEMBER port)
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(QStringList topics MEMBER topics)
    Q_PROPERTY(QVariantMap values READ Values NOTIFY valuesChanged)

public:
    explicit DashboardFeed(QObject* parent = nullptr);
    ~DashboardFeed() override;

    void classBegin() override {}
    void componentComplete() override;
    QVariantMap Values() const { return values; }

signals:
    void valuesChanged();

private:
    void Received(const QString& topic, const QString& payload);

    QString host;
    int port = 1883;
    QString username;
    QString password;
    QStringList topics;
    QVariantMap values;
    mosquitto* client = nullptr;
};
