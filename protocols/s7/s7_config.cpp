#include "s7_config.h"

#include "setting_parsers.h"

namespace {

// The connection-type code of a name is its position here plus one.
QStringList ConnectionTypes()
{
    return {QStringLiteral("PG"), QStringLiteral("OP"), QStringLiteral("S7 Basic")};
}

using Protocols::Fail;

bool ParseClient(const QMap<QString, QVariant>& merged, S7Config::Settings* settings, QString* error)
{
    const QString family = merged.value(QStringLiteral("CpuFamily")).toString();
    if (!S7Config::CpuFamilies().contains(family))
        return Fail(error, QStringLiteral("CpuFamily must be one of %1")
                               .arg(S7Config::CpuFamilies().join(QStringLiteral(", "))));
    settings->cpuFamily = family;
    const int type = ConnectionTypes().indexOf(merged.value(QStringLiteral("ConnectionType")).toString());
    if (type < 0)
        return Fail(error,
                    QStringLiteral("ConnectionType must be one of %1").arg(ConnectionTypes().join(QStringLiteral(", "))));
    settings->connectionType = type + 1;
    return Protocols::ReadIntSetting(merged, QStringLiteral("Rack"), 0, 7, &settings->rack, error) &&
           Protocols::ReadIntSetting(merged, QStringLiteral("Slot"), 0, 31, &settings->slot, error) &&
           Protocols::ReadIntSetting(merged, QStringLiteral("PollingTime"), 10, 999999999, &settings->pollingTimeMs,
                                     error) &&
           Protocols::ReadIntSetting(merged, QStringLiteral("RequestTimeout"), 100, 60000,
                                     &settings->requestTimeoutMs, error);
}

} // namespace

QStringList S7Config::CpuFamilies()
{
    return {QString::fromLatin1(kFamily300400), QString::fromLatin1(kFamily1200), QString::fromLatin1(kFamily1500)};
}

int S7Config::DefaultSlot(const QString& family)
{
    return family == QLatin1String(kFamily300400) ? 2 : 1;
}

QMap<QString, QVariant> S7Config::DefaultConfig(ProtocolType type)
{
    QMap<QString, QVariant> config;
    config.insert(QStringLiteral("Port"), 102);
    if (type == ProtocolType::S7Server) {
        config.insert(QStringLiteral("AreaSize"), 1024);
    } else if (type == ProtocolType::S7Client) {
        config.insert(QStringLiteral("CpuFamily"), QString::fromLatin1(kFamily300400));
        config.insert(QStringLiteral("Rack"), 0);
        config.insert(QStringLiteral("Slot"), 2);
        config.insert(QStringLiteral("ConnectionType"), QStringLiteral("PG"));
        config.insert(QStringLiteral("PollingTime"), 1000);
        config.insert(QStringLiteral("RequestTimeout"), 2000);
    }
    return config;
}

std::optional<S7Config::Settings> S7Config::Parse(ProtocolType type, const QMap<QString, QVariant>& customData,
                                                  QString* error)
{
    if (type != ProtocolType::S7Client && type != ProtocolType::S7Server) {
        Fail(error, QStringLiteral("Not an S7 protocol"));
        return std::nullopt;
    }
    QMap<QString, QVariant> merged = DefaultConfig(type);
    const bool client = type == ProtocolType::S7Client;
    if (client && customData.contains(QStringLiteral("CpuFamily")) && !customData.contains(QStringLiteral("Slot")))
        merged.insert(QStringLiteral("Slot"), DefaultSlot(customData.value(QStringLiteral("CpuFamily")).toString()));
    for (auto it = customData.cbegin(); it != customData.cend(); ++it)
        merged.insert(it.key(), it.value());

    Settings settings;
    settings.ip = merged.value(QStringLiteral("Ip")).toString().trimmed();
    if (!Protocols::ParseIpv4(settings.ip)) {
        Fail(error, QStringLiteral("Ip must be an IPv4 address"));
        return std::nullopt;
    }
    if (!Protocols::ReadIntSetting(merged, QStringLiteral("Port"), 1, 65535, &settings.port, error))
        return std::nullopt;
    const bool valid = client ? ParseClient(merged, &settings, error)
                              : Protocols::ReadIntSetting(merged, QStringLiteral("AreaSize"), 1, 65536,
                                                          &settings.areaSize, error);
    if (!valid)
        return std::nullopt;
    return settings;
}
