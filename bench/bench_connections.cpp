// Connections from the window: a form Save through an attached service until
// its row is in the list, the workspace summary of a large configuration, and
// the result rows of a scan of a full /24. Runs the real korvane_service.
#include "bench_attached_service.h"
#include "discovery/discovery_results.h"
#include "models/protocol_model.h"
#include "window/view_model.h"
#include "connections/workspace_summary.h"

#include <QEventLoop>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

void BM_FormSaveReachesServiceAndList(benchmark::State& state)
{
    AttachedService attached;
    if (const QString error = attached.Start(QJsonObject()); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    ProtocolModel& model = attached.model;
    ViewModel& viewModel = *attached.viewModel;
    int next = 0;
    for (auto _ : state) {
        const QVariantMap values{{"name", QStringLiteral("Press %1").arg(next)},
                                 {"Ip", "127.0.0.1"},
                                 {"Port", 20000 + next},
                                 {"id", 1},
                                 {"Holdings", 10}};
        ++next;
        QEventLoop loop;
        bool accepted = false;
        QObject::connect(&viewModel, &ViewModel::protocolConfigurationFinished, &loop,
                         [&](const QString&, bool ok) {
                             accepted = ok;
                             loop.quit();
                         });
        viewModel.requestCreateProtocol("Modbus TCP Server", values);
        loop.exec();
        if (!accepted || model.rowCount() != next) {
            state.SkipWithError("the save was refused");
            return;
        }
    }
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_FormSaveReachesServiceAndList)->Unit(benchmark::kMillisecond)->Iterations(20);

// 200 protocols of 100 tags; 10,000 links, half of them answered the other way.
QMap<QString, ProtocolData> LargeConfiguration()
{
    QMap<QString, ProtocolData> protocols;
    for (int p = 0; p < 200; ++p) {
        ProtocolData data;
        data.name = QStringLiteral("Protocol %1").arg(p, 3, 10, QLatin1Char('0'));
        data.type = ProtocolType::ModbusTcpServer;
        data.customData = {{"Ip", "10.0.0.1"}, {"Port", 1502 + p}};
        for (int t = 0; t < 100; ++t) {
            ProtocolTag tag;
            tag.name = QStringLiteral("tag %1").arg(t, 2, 10, QLatin1Char('0'));
            tag.customData = {{"Address", t}};
            if (t < 50) {
                ProtocolTagLink link;
                link.destinationProtocol = QStringLiteral("Protocol %1").arg((p + 1) % 200, 3, 10, QLatin1Char('0'));
                link.destinationTag = t % 2 == 0 ? tag.name : QStringLiteral("tag %1").arg(t + 50);
                link.linkName = ProtocolTagLink::MakeLinkName(link.destinationProtocol, link.destinationTag);
                tag.links.insert(link.linkName, link);
            }
            data.AddNewTag(tag);
        }
        protocols.insert(data.name, data);
    }
    return protocols;
}

void BM_WorkspaceSummary(benchmark::State& state)
{
    const QMap<QString, ProtocolData> protocols = LargeConfiguration();
    const auto named = [](ProtocolType) { return QStringLiteral("Modbus TCP Server"); };
    for (auto _ : state) {
        const QVariantMap summary = WorkspaceSummary::Build(protocols, named);
        benchmark::DoNotOptimize(summary);
        state.counters["mappings"] = summary.value("mappings").toList().size();
    }
}
BENCHMARK(BM_WorkspaceSummary)->Unit(benchmark::kMillisecond);

void BM_ScanResultRows(benchmark::State& state)
{
    const QStringList keys{"modbus_tcp", "mqtt", "opc_ua", "http", "mqtt_tls", "s7"};
    QList<DiscoveredDevice> devices;
    for (int host = 1; host <= 254; ++host) {
        DiscoveredDevice device;
        device.ipAddress = QStringLiteral("192.168.1.%1").arg(host);
        for (int s = 0; s < keys.size(); ++s) {
            DiscoveredService service;
            service.protocolName = keys[s];
            service.port = quint16(500 + s);
            device.services.append(service);
        }
        devices.append(device);
    }
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, nullptr);
    const auto available = [&viewModel](const QString& type) { return viewModel.getAvailableProtocols(type); };
    for (auto _ : state) {
        const QVariantList rows = discovery_results::ConvertDiscoveryResultsToUiList(devices, available);
        benchmark::DoNotOptimize(rows);
        state.counters["rows"] = rows.size();
    }
}
BENCHMARK(BM_ScanResultRows)->Unit(benchmark::kMillisecond);

}  // namespace
