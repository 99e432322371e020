#pragma once

#include "discovery_types.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// One network scan over every authorized local subnet, one subnet at a time
// through the discovery engine: overall progress with a friendly phrase, the
// devices of all subnets, and the diagnostics of the run. The engine is
// reached through the three calls handed in, so a test can stand in for it.
// GUI thread only.
class DiscoveryRun : public QObject {
    Q_OBJECT

public:
    struct Engine {
        std::function<void(const DiscoveryConfig&)> start;
        std::function<void()> cancel;
        std::function<QStringList()> subnets;
    };

    explicit DiscoveryRun(Engine engine, QObject* parent = nullptr);

    void Start(const QString& scanMode);
    void Cancel();
    bool IsRunning() const { return running; }
    QVariantMap Diagnostics() const { return diagnostics; }

    static DiscoveryConfig BuildDiscoveryConfigForMode(const QString& subnet, const QString& mode);
    static QString FriendlyDiscoveryStageText(const QString& step);
    // The subnets of the interfaces that are up, not loopback, in the order
    // the system lists them: (address AND mask)/prefix, prefixes 1 to 30.
    static QStringList CollectAuthorizedLocalSubnets();
    int GlobalProtocolDiscoveryProgress(int subnetPercent) const;

    // The engine's reports for the subnet handed to it last.
    void OnProgress(int percent, const QString& step);
    void OnCompleted(const QList<DiscoveredDevice>& devices);
    void OnFailed(const QString& error);

signals:
    void runningChanged(bool running);
    void progressChanged(int percent, QString phrase);
    void finished(QList<DiscoveredDevice> devices);
    void failed(QString message);

private:
    void StartNextSubnet();
    void Fail(const QString& error);
    void Finalize(const QList<DiscoveredDevice>& devices);
    void EndRun();

    Engine engine;
    bool running = false;
    bool cancelRequested = false;
    QVariantMap diagnostics;
    QStringList pendingSubnets;
    QList<DiscoveredDevice> devices;
    int subnetTotal = 0;
    QString scanMode;
};
