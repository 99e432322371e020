#pragma once

#include "protocol_data.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// The settings of the two EtherNet/IP protocol types: the scanner (13), which
// reads and writes a device, and the adapter (14), which the gateway presents.
// The input assembly carries what the adapter produces (target to
// originator), the output assembly what the scanner produces.
namespace EthernetIpConfig {

struct Settings {
    std::uint32_t ip = 0;  // host order: the first dotted number is the most significant byte
    int port = 44818;
    int implicitPort = 2222;
    bool implicitMode = false;
    int inputAssembly = 100;
    int outputAssembly = 150;
    int configAssembly = 151;
    int inputSize = 32;
    int outputSize = 32;
    int rpiMs = 50;
    int pollingTimeMs = 1000;
    int timeoutMs = 1000;
    bool inputRunIdleHeader = false;
    bool outputRunIdleHeader = false;
    int vendorId = 64218;
    int deviceType = 12;
    int productCode = 1;
    int majorRevision = 1;
    int minorRevision = 0;
    int serialNumber = 1;
    QString productName;
    QString hostName = QStringLiteral("korvane");
};

// The default settings of the scanner or adapter type (no "Ip").
QMap<QString, QVariant> DefaultConfig(ProtocolType type);

// The validated settings, or nothing with the first failure written to error.
std::optional<Settings> Parse(ProtocolType type, const QMap<QString, QVariant>& customData, QString* error);

std::optional<std::uint32_t> ParseIpv4(const QString& text);

}  // namespace EthernetIpConfig
