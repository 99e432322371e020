#include "ethernet_ip_config.h"

#include "setting_parsers.h"

namespace EthernetIpConfig {
namespace {

// Implicit I/O addresses its connection points with 8-bit segments.
constexpr int kImplicitMaxInstance = 255;

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

struct IntSetting {
    const char* key;
    int minimum;
    int maximum;
    int Settings::*field;
};

bool ReadInts(const QMap<QString, QVariant>& map, std::initializer_list<IntSetting> keys, Settings* settings,
              QString* error)
{
    for (const IntSetting& setting : keys)
        if (!Protocols::ReadIntSetting(map, QString::fromLatin1(setting.key), setting.minimum, setting.maximum,
                                       &(settings->*setting.field), error))
            return false;
    return true;
}

bool ParseAdapter(const QMap<QString, QVariant>& map, Settings* settings, QString* error)
{
    if (!ReadInts(map,
                  {{"InputAssembly", 1, 65535, &Settings::inputAssembly},
                   {"OutputAssembly", 1, 65535, &Settings::outputAssembly},
                   {"ConfigAssembly", 1, 65535, &Settings::configAssembly}},
                  settings, error))
        return false;
    if (settings->inputAssembly == settings->outputAssembly || settings->inputAssembly == settings->configAssembly ||
        settings->outputAssembly == settings->configAssembly)
        return Fail(error, QStringLiteral("InputAssembly, OutputAssembly and ConfigAssembly must all differ"));
    if (settings->port == settings->implicitPort)
        return Fail(error, QStringLiteral("ImplicitPort must differ from Port on an adapter"));
    if (!ReadInts(map,
                  {{"VendorId", 1, 65535, &Settings::vendorId},
                   {"DeviceType", 0, 65535, &Settings::deviceType},
                   {"ProductCode", 0, 65535, &Settings::productCode},
                   {"MajorRevision", 0, 255, &Settings::majorRevision},
                   {"MinorRevision", 0, 255, &Settings::minorRevision},
                   {"SerialNumber", 1, 2147483647, &Settings::serialNumber}},
                  settings, error))
        return false;
    settings->productName = map.value(QStringLiteral("ProductName")).toString().trimmed();
    if (map.contains(QStringLiteral("HostName")))
        settings->hostName = map.value(QStringLiteral("HostName")).toString();
    return true;
}

bool ParseScanner(const QMap<QString, QVariant>& map, Settings* settings, QString* error)
{
    const QString mode = map.value(QStringLiteral("Mode")).toString();
    if (mode.compare(QLatin1String("Implicit"), Qt::CaseInsensitive) == 0)
        settings->implicitMode = true;
    else if (mode.compare(QLatin1String("Explicit"), Qt::CaseInsensitive) == 0)
        settings->implicitMode = false;
    else
        return Fail(error, QStringLiteral("Mode must be Implicit or Explicit"));
    if (!ReadInts(map,
                  {{"InputAssembly", 1, 65535, &Settings::inputAssembly},
                   {"OutputAssembly", 1, 65535, &Settings::outputAssembly},
                   {"RpiMs", 10, 60000, &Settings::rpiMs},
                   {"PollingTime", 10, 999999999, &Settings::pollingTimeMs},
                   {"Timeout", 1, 60000, &Settings::timeoutMs}},
                  settings, error))
        return false;
    if (settings->implicitMode &&
        (settings->inputAssembly > kImplicitMaxInstance || settings->outputAssembly > kImplicitMaxInstance))
        return Fail(error, QStringLiteral("Implicit I/O supports InputAssembly/OutputAssembly up to %1; use "
                                          "Explicit mode for larger instances")
                               .arg(kImplicitMaxInstance));
    return true;
}

}  // namespace

QMap<QString, QVariant> DefaultConfig(ProtocolType type)
{
    const Settings defaults;
    QMap<QString, QVariant> map{
        {QStringLiteral("Port"), defaults.port},
        {QStringLiteral("ImplicitPort"), defaults.implicitPort},
        {QStringLiteral("InputAssembly"), defaults.inputAssembly},
        {QStringLiteral("OutputAssembly"), defaults.outputAssembly},
        {QStringLiteral("InputSize"), defaults.inputSize},
        {QStringLiteral("OutputSize"), defaults.outputSize},
        {QStringLiteral("InputRunIdleHeader"), defaults.inputRunIdleHeader},
        {QStringLiteral("OutputRunIdleHeader"), defaults.outputRunIdleHeader},
    };
    if (type == ProtocolType::EthernetIpAdapter) {
        map.insert(QStringLiteral("ConfigAssembly"), defaults.configAssembly);
        map.insert(QStringLiteral("VendorId"), defaults.vendorId);
        map.insert(QStringLiteral("DeviceType"), defaults.deviceType);
        map.insert(QStringLiteral("ProductCode"), defaults.productCode);
        map.insert(QStringLiteral("MajorRevision"), defaults.majorRevision);
        map.insert(QStringLiteral("MinorRevision"), defaults.minorRevision);
        map.insert(QStringLiteral("SerialNumber"), defaults.serialNumber);
    } else if (type == ProtocolType::EthernetIpScanner) {
        map.insert(QStringLiteral("Mode"), QStringLiteral("Explicit"));
        map.insert(QStringLiteral("RpiMs"), defaults.rpiMs);
        map.insert(QStringLiteral("PollingTime"), defaults.pollingTimeMs);
        map.insert(QStringLiteral("Timeout"), defaults.timeoutMs);
    }
    return map;
}

std::optional<Settings> Parse(ProtocolType type, const QMap<QString, QVariant>& customData, QString* error)
{
    if (type != ProtocolType::EthernetIpScanner && type != ProtocolType::EthernetIpAdapter) {
        Fail(error, QStringLiteral("Not an EtherNet/IP protocol"));
        return std::nullopt;
    }
    QMap<QString, QVariant> map = DefaultConfig(type);
    map.insert(customData);
    Settings settings;

    const std::optional<std::uint32_t> ip = Protocols::ParseIpv4(map.value(QStringLiteral("Ip")).toString());
    if (!ip) {
        Fail(error, QStringLiteral("Ip must be an IPv4 address"));
        return std::nullopt;
    }
    settings.ip = *ip;
    if (!ReadInts(map,
                  {{"Port", 1, 65535, &Settings::port},
                   {"ImplicitPort", 1, 65535, &Settings::implicitPort},
                   {"InputSize", 1, 512, &Settings::inputSize},
                   {"OutputSize", 1, 512, &Settings::outputSize}},
                  &settings, error))
        return std::nullopt;
    settings.inputRunIdleHeader = map.value(QStringLiteral("InputRunIdleHeader")).toBool();
    settings.outputRunIdleHeader = map.value(QStringLiteral("OutputRunIdleHeader")).toBool();

    const bool ok = type == ProtocolType::EthernetIpAdapter ? ParseAdapter(map, &settings, error)
                                                             : ParseScanner(map, &settings, error);
    if (!ok)
        return std::nullopt;
    return settings;
}

std::optional<std::uint32_t> ParseIpv4(const QString& text)
{
    return Protocols::ParseIpv4(text);
}

}  // namespace EthernetIpConfig
