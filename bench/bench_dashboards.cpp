// The MQTT dashboard path: the description of a protocol with 500 dashboard
// tags (budget 20 ms), the compilation of a 200 KB page with Debian's rcc
// (budget 2 s), and a whole run against the stub of the account service's
// functions (budget 3 s). Run it in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_dashboards'
#include "dashboard_asset_service.h"
#include "dashboard_stub.h"
#include "environment_config.h"
#include "mqtt_dashboard_json_builder.h"
#include "qt_resource_compiler.h"

#include <benchmark/benchmark.h>

namespace {

ProtocolData Protocol(int tags)
{
    ProtocolData data;
    data.name = "plant";
    data.type = ProtocolType::Mqtt;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", "1883"}, {"User", "op"}, {"Pass", "pw"}};
    for (int i = 0; i < tags; ++i) {
        ProtocolTag tag;
        tag.name = QStringLiteral("tag%1").arg(i, 4, 10, QLatin1Char('0'));
        tag.customData = {{"DashboardMode", "Include"}, {"Variable", "line/" + tag.name}, {"Unit", "°C"},
                          {"Min", 0}, {"Max", 100}, {"Color", "#ff8800"}};
        data.tags.insert(tag.name, tag);
    }
    return data;
}

// A page of about 200 KB: one text element per line.
QString LargePage()
{
    QString qml = QStringLiteral("import QtQuick\nColumn {\n");
    while (qml.size() < 200 * 1024)
        qml += QStringLiteral("    Text { text: \"%1 lorem ipsum dolor sit amet\" }\n").arg(qml.size());
    return qml + QStringLiteral("}\n");
}

void BM_Build500Tags(benchmark::State& state)
{
    const ProtocolData data = Protocol(500);
    const MqttDashboardJsonBuilder builder;
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.Build(data).toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_Build500Tags)->Unit(benchmark::kMillisecond);

void BM_Compile200KbPage(benchmark::State& state)
{
    const DashboardAssetResponse response{
        "dashboard.qrc", "Dashboard.qml",
        R"(<RCC><qresource prefix="/dash"><file>Dashboard.qml</file></qresource></RCC>)", LargePage()};
    for (auto _ : state) {
        DashboardAssetFiles files;
        QString error;
        if (!QtResourceCompiler().Compile(response, "user-1", files, error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        QtResourceCompiler::Cleanup(files);
    }
}
BENCHMARK(BM_Compile200KbPage)->Unit(benchmark::kMillisecond);

void BM_WholeRunAgainstStub(benchmark::State& state)
{
    EnvironmentConfig::SetImplicitDotEnvEnabled(false);
    QJsonObject script = Route("/v1/generate_dashboard_assets", {QJsonObject{{"page", true}}});
    script.insert("POST /v1/upload_dashboard_rcc", QJsonArray{Answer(200, QJsonObject{})});
    DashboardStub stub(script);
    qputenv("KORVANE_GENERATE_DASHBOARD_ASSETS_URL", stub.Url("/v1/generate_dashboard_assets").toUtf8());
    qputenv("KORVANE_UPLOAD_DASHBOARD_RCC_URL", stub.Url("/v1/upload_dashboard_rcc").toUtf8());
    const ProtocolData data = Protocol(20);
    for (auto _ : state) {
        QString error;
        if (!DashboardAssetService().GenerateCompileAndUpload(data, "access-1", "user-1", error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
}
BENCHMARK(BM_WholeRunAgainstStub)->Unit(benchmark::kMillisecond);

}  // namespace
