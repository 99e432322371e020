// Tags and links through the view model: the editor's commit of 50 changed
// protocols of 200 tags and its load of a protocol of 5,000 tags, in
// process with fake devices; and one tag change that an attached service
// accepts and the list shows. Then the links editor itself: a destination
// filter typed over 50 protocols of 200 tags, a save of 50 changed
// protocols, opening on a protocol of 5,000 tags of an attached service, and
// its Save on a 2 MB configuration of an attached service.
// The attached cases run the real korvane_service; run inside a network
// namespace of its own (unshare -n).
#include "bench_attached_service.h"
#include "busy_load.h"
#include "fake_protocol.h"
#include "process_cpu.h"
#include "view_model_saves.h"
#include "protocol_manager.h"
#include "models/protocol_model.h"
#include "window/view_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

namespace {

ProtocolData FakeWithTags(const QString& name, int tags)
{
    ProtocolData data;
    data.name = name;
    data.type = FakeProtocol::kType;
    for (int i = 0; i < tags; ++i) {
        ProtocolTag tag;
        tag.name = QStringLiteral("tag%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString target = QStringLiteral("tag%1").arg((i + 1) % tags, 5, 10, QLatin1Char('0'));
        tag.links.insert(ProtocolTagLink::MakeLinkName(name, target), {ProtocolTagLink::MakeLinkName(name, target), name, target, {}});
        data.tags.insert(tag.name, tag);
    }
    return data;
}

// One element per protocol, as the editor hands it over, with an extra tag
// or without it, so that every commit changes every protocol.
QVariantList Payload(const QMap<QString, ProtocolData>& protocols, bool withExtra)
{
    QVariantList payload;
    for (const ProtocolData& data : protocols) {
        QStringList tags = data.tags.keys();
        tags.removeAll(QStringLiteral("extra"));
        const QStringList original = withExtra ? tags : tags + QStringList{QStringLiteral("extra")};
        QStringList working = withExtra ? tags + QStringList{QStringLiteral("extra")} : tags;
        QVariantList links;
        for (const ProtocolTag& tag : data.tags) {
            for (const ProtocolTagLink& link : tag.links)
                links.append(QVariantMap{{"srcTag", tag.name}, {"dstProtocol", link.destinationProtocol},
                                         {"dstTag", link.destinationTag}, {"scriptConfig", QVariantMap()}});
        }
        payload.append(QVariantMap{{"protocol", data.name}, {"originalTags", original}, {"workingTags", working},
                                   {"originalProtocolCustomData", data.customData},
                                   {"workingProtocolCustomData", data.customData}, {"workingLinks", links}});
    }
    return payload;
}

void BM_ApplyTagsModelChanges50x200(benchmark::State& state)
{
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
        const ProtocolData data = FakeWithTags(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')), 200);
        viewModel.Runtime().Protocols()->CreateNewProtocolInstance(data.name, data.type, data);
    }
    const QVariantList add = Payload(viewModel.BuildProtocolDataSnapshot(), true);
    const QVariantList remove = Payload(viewModel.BuildProtocolDataSnapshot(), false);
    bool withExtra = true;
    for (auto _ : state) {
        if (!viewModel.applyTagsModelChanges(withExtra ? add : remove))
            state.SkipWithError("the commit was refused");
        withExtra = !withExtra;
    }
}
BENCHMARK(BM_ApplyTagsModelChanges50x200)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LinksDataOf5000Tags(benchmark::State& state)
{
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, nullptr);
    const ProtocolData data = FakeWithTags(QStringLiteral("Big"), 5000);
    viewModel.Runtime().Protocols()->CreateNewProtocolInstance(data.name, data.type, data);
    for (auto _ : state)
        benchmark::DoNotOptimize(viewModel.getProtocolLinksDataForTagsModel(QStringLiteral("Big")));
}
BENCHMARK(BM_LinksDataOf5000Tags)->Unit(benchmark::kMillisecond)->Iterations(20);

QJsonObject Station()
{
    const QJsonObject station{{"Type", "Modbus TCP Server"},
                              {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", "31500"}, {"id", "1"}}},
                              {"Tags", QJsonArray{}}};
    return QJsonObject{{"Station", station}};
}

// One tag added (or removed) from the window: accepted by the service and
// set in the list's row once it answered.
void BM_TagChangeThroughAttachedService(benchmark::State& state)
{
    AttachedService attached;
    if (const QString error = attached.Start(Station()); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    ProtocolModel& model = attached.model;
    ViewModel& viewModel = *attached.viewModel;
    viewModel.SyncProtocolModelFromRuntime();
    bool add = true;
    for (auto _ : state) {
        const bool accepted = TagsChangeSaved(viewModel, [&] {
            return add ? viewModel.addProtocolTag(QStringLiteral("Station"), QStringLiteral("level"))
                       : viewModel.removeProtocolTag(QStringLiteral("Station"), QStringLiteral("level"));
        });
        if (!accepted || model.GetProtocolTags(QStringLiteral("Station")).contains(QStringLiteral("level")) != add)
            state.SkipWithError("the change did not reach the list");
        add = !add;
    }
}
BENCHMARK(BM_TagChangeThroughAttachedService)->Unit(benchmark::kMillisecond)->Iterations(40);

// 50 protocols of 200 tags; the first 40 tags of each link to the same tag
// of the next protocol: 2,000 links.
void AddPlant50x200(ViewModel& viewModel)
{
    for (int p = 0; p < 50; ++p) {
        ProtocolData data;
        data.name = QStringLiteral("P%1").arg(p, 2, 10, QLatin1Char('0'));
        data.type = FakeProtocol::kType;
        const QString next = QStringLiteral("P%1").arg((p + 1) % 50, 2, 10, QLatin1Char('0'));
        for (int t = 0; t < 200; ++t) {
            ProtocolTag tag;
            tag.name = QStringLiteral("tag%1").arg(t, 3, 10, QLatin1Char('0'));
            if (t < 40) {
                const QString linkName = ProtocolTagLink::MakeLinkName(next, tag.name);
                tag.links.insert(linkName, {linkName, next, tag.name, {}});
            }
            data.tags.insert(tag.name, tag);
        }
        viewModel.Runtime().Protocols()->CreateNewProtocolInstance(data.name, data.type, data);
    }
}

// Each keystroke in the destination filter answers the whole editor state;
// the window redraws on it, so the slowest answers are what the user feels.
void BM_EditorDestinationFilter50x200(benchmark::State& state)
{
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, nullptr);
    AddPlant50x200(viewModel);
    if (!viewModel.tagsLinkOpen(QStringLiteral("P00")).value(QStringLiteral("ok")).toBool()) {
        state.SkipWithError("the editor did not open");
        return;
    }
    viewModel.tagsLinkSelectDestinationProtocol(QStringLiteral("P01"));
    const QStringList filters{QString(), QStringLiteral("t"), QStringLiteral("TAG0"), QStringLiteral(" tag01 "),
                              QStringLiteral("tag019"), QStringLiteral("9")};
    std::vector<double> millis;
    qsizetype next = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QVariantMap answer = viewModel.tagsLinkSetDestinationTagFilter(filters.at(next++ % filters.size()));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p99_ms"] = millis.at(millis.size() * 99 / 100);
    state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_EditorDestinationFilter50x200)->Unit(benchmark::kMillisecond)->Iterations(600);

// Saving a session in which each of the 50 protocols gained (or lost) a tag.
void BM_EditorSave50ChangedProtocols(benchmark::State& state)
{
    ProtocolModel model;
    ViewModel viewModel(&model, nullptr, nullptr);
    AddPlant50x200(viewModel);
    const QStringList protocols = viewModel.getProtocolNamesForTagsModel();
    bool add = true;
    for (auto _ : state) {
        state.PauseTiming();
        viewModel.tagsLinkOpen();
        for (const QString& protocol : protocols) {
            viewModel.tagsLinkSelectTagManagementProtocol(protocol);
            if (add)
                viewModel.tagsLinkAddManagedTag(QStringLiteral("extra"));
            else
                viewModel.tagsLinkRemoveManagedTag(QStringLiteral("extra"));
        }
        state.ResumeTiming();
        if (!viewModel.tagsLinkClose(true).value(QStringLiteral("ok")).toBool())
            state.SkipWithError("the save was refused");
        add = !add;
    }
}
BENCHMARK(BM_EditorSave50ChangedProtocols)->Unit(benchmark::kMillisecond)->Iterations(20);

QJsonObject StationOf5000Tags()
{
    QJsonArray tags;
    for (int i = 0; i < 5000; ++i) {
        const QString next = QStringLiteral("hr%1").arg((i + 1) % 5000, 4, 10, QLatin1Char('0'));
        tags.append(QJsonObject{
            {"Name", QStringLiteral("hr%1").arg(i, 4, 10, QLatin1Char('0'))},
            {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", i}}},
            {"Links", QJsonArray{QJsonObject{{"DestinationProtocol", "Big"}, {"DestinationTag", next}}}},
        });
    }
    const QJsonObject big{{"Type", "Modbus TCP Server"},
                          {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", "31501"}, {"id", "1"}}},
                          {"Tags", tags}};
    return QJsonObject{{"Big", big}, {"Small", Station().value("Station")}};
}

// Opening the editor on a protocol of 5,000 tags of an attached service:
// every protocol is read and the first state answered.
void BM_EditorOpenOn5000TagsAttached(benchmark::State& state)
{
    AttachedService attached;
    if (const QString error = attached.Start(StationOf5000Tags()); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    ViewModel& viewModel = *attached.viewModel;
    for (auto _ : state) {
        const QVariantMap opened = viewModel.tagsLinkOpen(QStringLiteral("Big"));
        if (opened.value(QStringLiteral("destinationRows")).toList().size() != 4999)
            state.SkipWithError("the editor did not list the protocol's tags");
    }
}
BENCHMARK(BM_EditorOpenOn5000TagsAttached)->Unit(benchmark::kMillisecond)->Iterations(20);

// The station beside a protocol carrying about 2 MB of tag settings: every
// listing and every save of the service moves a plant-sized configuration.
QJsonObject StationBeside2MB()
{
    QJsonArray bulk;
    for (int i = 0; i < 20; ++i) {
        bulk.append(QJsonObject{{"Name", QStringLiteral("bulk%1").arg(i, 2, 10, QLatin1Char('0'))},
                                {"CustomData", QJsonObject{{"RegisterType", 4}, {"Address", i},
                                                           {"Note", QString(100 * 1024, QLatin1Char('n'))}}}});
    }
    const QJsonObject big{{"Type", "Modbus TCP Server"},
                          {"CustomData", QJsonObject{{"Ip", "127.0.0.1"}, {"Port", "31502"}, {"id", "1"}}},
                          {"Tags", bulk}};
    return QJsonObject{{"Bulk", big}, {"Station", Station().value("Station")}};
}

// The links editor's Save as the window calls it (one tag added to the
// station, the editor opened beforehand), on a 2 MB configuration of an
// attached service: from Save to the end of the save the window is told of
// (the service has applied and written it). Sessions 100 ms apart, as a
// person makes them quickly, so what the service's notice of each save sets
// off runs between them. KV_BENCH_BUSY_PROCESSES spinning processes make the
// machine busy; the load average is given beside the figures.
void BM_EditorCommitOn2MBAttached(benchmark::State& state)
{
    const BusyLoad busy;
    AttachedService attached;
    if (const QString error = attached.Start(StationBeside2MB()); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    ViewModel& viewModel = *attached.viewModel;
    std::vector<double> millis;
    int round = 0;
    const qint64 servicePid = attached.service->Process().processId();
    const double serviceCpuBefore = ProcessCpuSeconds(servicePid);
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        viewModel.tagsLinkOpen(QStringLiteral("Station"));
        viewModel.tagsLinkSelectTagManagementProtocol(QStringLiteral("Station"));
        viewModel.tagsLinkAddManagedTag(QStringLiteral("added%1").arg(++round));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool saved = SaveLinksEditor(viewModel).value(QStringLiteral("ok")).toBool();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!saved)
            state.SkipWithError("the save was refused");
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis.at(millis.size() / 2);
    state.counters["p99_ms"] = millis.at(millis.size() * 99 / 100);
    state.counters["max_ms"] = millis.back();
    state.counters["busy"] = busy.Processes();
    state.counters["load_1m"] = BusyLoad::LoadAverage();
    // The service's share: its CPU time a round.
    state.counters["service_cpu_ms"] = benchmark::Counter((ProcessCpuSeconds(servicePid) - serviceCpuBefore) * 1000.0,
                                                          benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditorCommitOn2MBAttached)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
