// MQTT through a local mosquitto broker: values per second that the gateway's
// MQTT client takes in (from mosquitto_pub) and sends out (to mosquitto_sub),
// and Sparkplug B encoding and decoding of a 1,024-metric payload.
#include "mosquitto_test_broker.h"
#include "protocol_if.h"
#include "sparkplug_payload.h"
#include "test_support.h"

#include <QProcess>

#include <benchmark/benchmark.h>

namespace {

constexpr int kMessages = 20000;

Sparkplug::Payload LargePayload()
{
    Sparkplug::Payload payload;
    payload.timestamp = 1765700000000ull;
    payload.seq = 7;
    for (int index = 0; index < Sparkplug::kMaxMetrics; ++index) {
        Sparkplug::Metric metric;
        metric.name = QStringLiteral("Line 1/Cell %1/Temperature").arg(index);
        metric.alias = static_cast<quint64>(index + 1);
        metric.timestamp = 1765700000000ull + static_cast<quint64>(index);
        metric.dataType = Sparkplug::DataType::Double;
        metric.value = 20.0 + index * 0.01;
        payload.metrics.append(metric);
    }
    return payload;
}

void BM_SparkplugEncode1024(benchmark::State& state)
{
    const Sparkplug::Payload payload = LargePayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sparkplug::EncodePayload(payload));
    state.SetItemsProcessed(state.iterations() * Sparkplug::kMaxMetrics);
}
BENCHMARK(BM_SparkplugEncode1024)->Unit(benchmark::kMicrosecond);

void BM_SparkplugDecode1024(benchmark::State& state)
{
    const QByteArray bytes = Sparkplug::EncodePayload(LargePayload());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Sparkplug::DecodePayload(bytes));
    state.SetItemsProcessed(state.iterations() * Sparkplug::kMaxMetrics);
}
BENCHMARK(BM_SparkplugDecode1024)->Unit(benchmark::kMicrosecond);

ProtocolIf::Pointer ConnectedClient(quint16 port)
{
    ProtocolData data;
    data.name = QStringLiteral("bench");
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", port}};
    data.AddNewTag(TestSupport::MakeTag("in", {{"Variable", "bench/in"}}));
    data.AddNewTag(TestSupport::MakeTag("out", {{"Variable", "bench/out"}}));
    ProtocolIf::Pointer client = ProtocolIf::CreateProtocol(ProtocolType::Mqtt, data, nullptr);
    bool connected = false;
    QObject::connect(client.get(), &ProtocolIf::ProtocolStatusChanged, client.get(),
                     [&connected](const QString&, const QString& status, bool) {
                         connected = connected || status == QStringLiteral("Connected");
                     });
    client->Connect();
    TestSupport::WaitUntil([&] { return connected; }, 10000);
    TestSupport::Spin(200);  // let the subscriptions settle
    return client;
}

// Values published by mosquitto_pub (one per line) until the client has
// reported all of them.
void BM_MqttMessagesIn(benchmark::State& state)
{
    MosquittoTestBroker broker;
    broker.Start();
    ProtocolIf::Pointer client = ConnectedClient(broker.Port());
    long long received = 0;
    QObject::connect(client.get(), &ProtocolIf::ValueChanged, client.get(),
                     [&received](const QString&, const QString&, const QString&, std::optional<QString>) { ++received; });
    QByteArray lines;
    for (int index = 0; index < kMessages; ++index)
        lines += QByteArray::number(index) + '\n';
    long long total = 0;
    for (auto _ : state) {
        received = 0;
        QProcess publisher;
        publisher.start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.Port()),
                                                          "-t", "bench/in", "-l"});
        publisher.waitForStarted();
        publisher.write(lines);
        publisher.closeWriteChannel();
        TestSupport::WaitUntil([&] { return received >= kMessages; }, 60000);
        publisher.waitForFinished();
        total += received;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_MqttMessagesIn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Values written to a tag until mosquitto_sub has received all of them.
void BM_MqttMessagesOut(benchmark::State& state)
{
    MosquittoTestBroker broker;
    broker.Start();
    ProtocolIf::Pointer client = ConnectedClient(broker.Port());
    long long total = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QProcess subscriber;
        subscriber.start(QStringLiteral("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(broker.Port()),
                                                           "-t", "bench/out", "-C", QString::number(kMessages)});
        subscriber.waitForStarted();
        TestSupport::Spin(300);  // subscription in place
        state.ResumeTiming();
        for (int index = 0; index < kMessages; ++index)
            client->Publish(QStringLiteral("out"), QStringLiteral("%1-%2").arg(round).arg(index), QString());
        subscriber.waitForFinished(60000);
        total += subscriber.readAllStandardOutput().count('\n');
        ++round;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_MqttMessagesOut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
