#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The values that the discovery stages hand to each other and to the desktop.

struct DiscoveryConfig {
    enum ScanMode : int { Safe = 0, Standard = 1, Deep = 2 };

    QString subnetRange;
    ScanMode scanMode = Safe;
    int timeoutMs = 450;
    int maxConcurrentRequests = 12;
    QStringList enabledProtocols;
    bool enableActiveProbing = false;

    bool isValid(QString* error) const;
};

struct DiscoveredService {
    enum Transport : int { Tcp = 0, Udp = 1 };
    enum DetectionMethod : int { PortInference = 0, Banner = 1, ActiveProbe = 2, PassiveObservation = 3 };

    quint16 port = 0;
    Transport transport = Tcp;
    QString protocolName;
    double confidence = 0.0;
    DetectionMethod detectionMethod = PortInference;
    QString details;

    QJsonObject toJsonObject() const;
    static QString transportToString(Transport transport);
    static QString detectionMethodToString(DetectionMethod method);
};

struct DiscoveredDevice {
    QString ipAddress;
    QString hostname;
    QString macAddress;
    QString vendor;
    QList<DiscoveredService> services;

    QJsonObject toJsonObject() const;
};

struct PortTarget {
    quint16 port = 0;
    DiscoveredService::Transport transport = DiscoveredService::Tcp;
};

struct PortScanResult {
    quint16 port = 0;
    DiscoveredService::Transport transport = DiscoveredService::Tcp;
    bool open = false;
    QString details;
};

struct ProbeResult {
    bool confirmed = false;
    double confidence = 0.0;
    QString protocolName;
    QString details;
};

// A wire probe: talks one protocol's opening to a port and judges the answer.
// One instance serves concurrent calls and keeps nothing between them.
class IProtocolProbe {
public:
    virtual ~IProtocolProbe() = default;
    virtual QString protocolName() const = 0;
    virtual QList<quint16> defaultPorts() const = 0;
    virtual ProbeResult probe(const QString& host, quint16 port, int timeoutMs) = 0;
};

Q_DECLARE_METATYPE(DiscoveredDevice)
