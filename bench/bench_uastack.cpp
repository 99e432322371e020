// The OPC UA library, our client against our server on loopback in one thread: Read round trips of
// 1,000 Values, and data-change notifications per second from 1,000 monitored items whose values change
// on every sample.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "tag_server.h"
#include "ua_client.h"
#include "ua_client_node.h"

namespace {

using namespace ua;
using namespace uastack_test;

constexpr int kTags = 1000;

// Runs the event loop and the server's iterate passes until done, without sleeping between passes.
void spin(const std::function<bool()> &done, Server &server)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        server.iterate();
    }
}

// A server with kTags String tags, each of which changes whenever it is sampled, and a connected client.
struct Loopback {
    TagServer tags;
    Client client;
    uint64_t samples = 0;

    Loopback()
    {
        for (int i = 0; i < kTags; ++i)
            tags.addTag(QStringLiteral("Tag%1").arg(i), QStringLiteral("0"));
        tags.server().startup();
        std::optional<EndpointDescription> endpoint;
        QObject::connect(&client, &Client::endpointsRequestFinished,
                         [&](const QList<EndpointDescription> &list, StatusCode, const QString &) {
                             endpoint = list.value(0);
                         });
        client.requestEndpoints(tags.url());
        spin([&] { return endpoint.has_value(); }, tags.server());
        client.connectToEndpoint(*endpoint);
        spin([&] { return client.state() == Client::State::Connected; }, tags.server());
    }
};

void BM_Read1000Values(benchmark::State &state)
{
    Loopback loopback;
    ReadRequest request;
    for (int i = 0; i < kTags; ++i)
        request.nodesToRead.append({loopback.tags.tagId(QStringLiteral("Tag%1").arg(i)), 13, {}, {}});
    int values = 0;
    for (auto _ : state) {
        bool done = false;
        loopback.client.call<ReadRequest, ReadResponse>(request, [&](StatusCode, const ReadResponse &response) {
            values += static_cast<int>(response.results.size());
            done = true;
        });
        spin([&] { return done; }, loopback.tags.server());
    }
    if (values != kTags * state.iterations())
        state.SkipWithError("a Read answered fewer values");
    state.counters["reads_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
    state.SetItemsProcessed(values);
}
BENCHMARK(BM_Read1000Values)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Notifications1000Items(benchmark::State &state)
{
    Loopback loopback;
    std::vector<std::unique_ptr<ClientNode>> nodes;
    uint64_t updates = 0;
    for (int i = 0; i < kTags; ++i) {
        nodes.emplace_back(loopback.client.node(QStringLiteral("ns=2;s=Tag%1").arg(i)));
        QObject::connect(nodes.back().get(), &ClientNode::attributeUpdated, [&] { ++updates; });
        nodes.back()->enableMonitoring(AttributeId::Value, 20);
    }
    spin([&] { return updates >= kTags; }, loopback.tags.server());
    // Every tag gets a new value in each 20 ms publishing cycle.
    uint64_t round = 0;
    QElapsedTimer clock;
    clock.start();
    const uint64_t start = updates;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kTags; ++i)
            loopback.tags.setTag(QStringLiteral("Tag%1").arg(i), QString::number(round));
        const uint64_t target = updates + kTags;
        spin([&] { return updates >= target; }, loopback.tags.server());
    }
    state.counters["notifications_per_second"] =
        benchmark::Counter(static_cast<double>(updates - start), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(updates - start));
}
BENCHMARK(BM_Notifications1000Items)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
