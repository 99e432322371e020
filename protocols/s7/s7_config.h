// Settings of the S7 Client and S7 Server protocol types: their defaults and their validation.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "protocol_data.h"

class S7Config {
public:
    static constexpr const char* kFamily300400 = "S7-300/400";
    static constexpr const char* kFamily1200 = "S7-1200";
    static constexpr const char* kFamily1500 = "S7-1500";

    // One prepared connection. Fields a type does not use keep these values.
    struct Settings {
        QString ip;
        int port = 102;
        QString cpuFamily = kFamily300400;
        int rack = 0;
        int slot = 2;
        int connectionType = 1;
        int pollingTimeMs = 1000;
        int requestTimeoutMs = 2000;
        int areaSize = 1024;
    };

    static QStringList CpuFamilies();
    static int DefaultSlot(const QString& family);
    static QMap<QString, QVariant> DefaultConfig(ProtocolType type);
    // The validated settings of type 15 or 16, or no value and the first failure in *error.
    static std::optional<Settings> Parse(ProtocolType type, const QMap<QString, QVariant>& customData,
                                         QString* error = nullptr);
};
