// Tags and links through the view model: the editor's commit of 50 changed
// protocols of 200 tags and its load of a protocol of 5,000 tags, in
// process with fake devices; and one tag change that an attached service
// accepts and the list shows. The attached case runs the real
// korvane_service; run inside a network namespace of its own (unshare -n).
#include "bench_attached_service.h"
#include "fake_protocol.h"
#include "protocol_manager.h"
#include "protocol_model.h"
#include "view_model.h"

#include <QJsonArray>
#include <QJsonObject>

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
// set in the list's row before the call returns.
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
        const bool accepted = add ? viewModel.addProtocolTag(QStringLiteral("Station"), QStringLiteral("level"))
                                  : viewModel.removeProtocolTag(QStringLiteral("Station"), QStringLiteral("level"));
        if (!accepted || model.GetProtocolTags(QStringLiteral("Station")).contains(QStringLiteral("level")) != add)
            state.SkipWithError("the change did not reach the list");
        add = !add;
    }
}
BENCHMARK(BM_TagChangeThroughAttachedService)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
