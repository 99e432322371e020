// kv_discover: one discovery run from the command line, for tests and by hand.
//   kv_discover --subnet CIDR [--mode safe|standard|deep] [--timeout-ms N]
//               [--concurrency N] [--probing] [--enabled key,key]
// Prints each progress step as a JSON line {"percent":..,"step":..}, then the
// results document on one line (exit 0), or the failure text (exit 1).
#include "protocol_discovery_manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool parseMode(const QString& text, DiscoveryConfig::ScanMode* mode)
{
    static const QStringList names = {"safe", "standard", "deep"};
    const int index = static_cast<int>(names.indexOf(text));
    if (index < 0)
        return false;
    *mode = static_cast<DiscoveryConfig::ScanMode>(index);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({{"subnet", "IPv4 subnet to scan.", "CIDR"},
                       {"mode", "safe, standard or deep.", "M", "safe"},
                       {"timeout-ms", "Base time-out.", "N", "450"},
                       {"concurrency", "Threads per check pool.", "N", "12"},
                       {"probing", "Confirm services on the wire."},
                       {"enabled", "Protocol keys to look for.", "k,k"}});
    parser.process(app);

    DiscoveryConfig config;
    config.subnetRange = parser.value("subnet");
    bool timeoutOk = false;
    bool concurrencyOk = false;
    config.timeoutMs = parser.value("timeout-ms").toInt(&timeoutOk);
    config.maxConcurrentRequests = parser.value("concurrency").toInt(&concurrencyOk);
    config.enableActiveProbing = parser.isSet("probing");
    if (parser.isSet("enabled"))
        config.enabledProtocols = parser.value("enabled").split(',', Qt::SkipEmptyParts);
    if (!parseMode(parser.value("mode"), &config.scanMode) || !timeoutOk || !concurrencyOk) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }

    ProtocolDiscoveryManager manager(nullptr, nullptr, nullptr, nullptr);
    QObject::connect(&manager, &ProtocolDiscoveryManager::progressChanged, &app, [](int percent, const QString& step) {
        printLine(QJsonDocument(QJsonObject{{"percent", percent}, {"step", step}}).toJson(QJsonDocument::Compact));
    });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryCompleted, &app,
                     [&manager](const QList<DiscoveredDevice>& devices) {
                         printLine(manager.exportResultsToJson(devices).toJson(QJsonDocument::Compact));
                         QCoreApplication::exit(0);
                     });
    QObject::connect(&manager, &ProtocolDiscoveryManager::discoveryFailed, &app, [](const QString& error) {
        printLine(error.toUtf8());
        QCoreApplication::exit(1);
    });
    // Started from the event loop, so that a refusal emitted during the call ends it.
    QTimer::singleShot(0, &manager, [&manager, config] { manager.startDiscovery(config); });
    return app.exec();
}
