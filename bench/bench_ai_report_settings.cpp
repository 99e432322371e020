// The report wizard against the real korvane_service: a saved configuration
// until the attached window reads it back, and the wizard opened (and its
// report form filled) for a protocol with 50 configurations and 1,000 tags,
// and one report's settings saved on it, with the longest time the window's
// thread went without turning its event loop during the save.
#include "bench_attached_service.h"
#include "busy_load.h"
#include "process_cpu.h"
#include "view_model_saves.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTags = 1000;
constexpr int kConfigs = 50;

// The p99 of the rounds, and the machine's state beside it: the processes
// KV_BENCH_BUSY_PROCESSES started spinning and the load average.
void ReportRounds(benchmark::State& state, std::vector<double> millis, const BusyLoad& busy)
{
    std::sort(millis.begin(), millis.end());
    state.counters["p99_ms"] = millis.at(millis.size() * 99 / 100);
    state.counters["load_1m"] = BusyLoad::LoadAverage();
    state.counters["busy_processes"] = busy.Processes();
}

// The longest gap between the turns of the window's event loop since it was
// made, read by a timer that asks for a turn every 5 ms.
class StallWatch {
public:
    StallWatch()
    {
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [this] {
            longest = std::max(longest, since.restart());
        });
        since.start();
        ticks.start();
    }
    double LongestMs() const { return double(std::max(longest, since.elapsed())); }

private:
    QTimer ticks;
    QElapsedTimer since;
    qint64 longest = 0;
};

QJsonObject BigProtocol()
{
    QJsonArray tags;
    QJsonArray items;
    for (int i = 0; i < kTags; ++i) {
        const QString name = QStringLiteral("tag%1").arg(i, 4, 10, QLatin1Char('0'));
        tags.append(QJsonObject{{"Name", name}});
        items.append(QJsonObject{{"tag", name}, {"enabled", i % 2 == 0}, {"observation", "note"}});
    }
    QJsonArray configs;
    for (int i = 0; i < kConfigs; ++i)
        configs.append(QJsonObject{{"reportName", QStringLiteral("report %1").arg(i)}, {"reportItems", items}});
    // As a save leaves it: the active configuration's items also in the flat
    // keys the report runner reads.
    // With what the SQL form requires of a protocol that runs reports.
    const QJsonObject custom{{"Ip", "127.0.0.1"}, {"Port", 9}, {"Database", "history"},
                             {"AiApiUrl", "http://127.0.0.1:9/"}, {"AiApiKey", "model-key"},
                             {"AiReportsEnabled", true}, {"AiReportConfigs", configs},
                             {"AiReportActiveName", "report 7"}, {"AiReportItems", items}};
    return {{"Type", "SQL Database"}, {"CustomData", custom}, {"Tags", tags}};
}

struct Attached : AttachedService {
    QString Start()
    {
        const QJsonObject database{{"Ip", "127.0.0.1"}, {"Port", 9}, {"Database", "history"}};
        const QJsonObject protocols{{"hist", QJsonObject{{"Type", "SQL Database"}, {"CustomData", database},
                                                         {"Tags", QJsonArray{QJsonObject{{"Name", "a"}}}}}},
                                    {"big", BigProtocol()}};
        if (QString error = AttachedService::Start(protocols, 30000); !error.isEmpty())
            return error;
        // The SQL protocols find no database; their messages answer nothing.
        viewModel->visibilityChanged(QWindow::Hidden);
        return {};
    }
};

void BM_SavedConfigurationReadsBack(benchmark::State& state)
{
    Attached attached;
    if (const QString error = attached.Start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const qint64 servicePid = attached.service->Process().processId();
    const double serviceCpuBefore = ProcessCpuSeconds(servicePid);
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("report %1").arg(++round);
        const QVariantMap saved = SaveReportSettings(
            *attached.viewModel, "hist",
            {{"reportName", name}, {"email", "s@example.com"}, {"password", "pw"},
             {"smtpHost", "smtp.example.com"}, {"recipientEmails", "a@example.com"}});
        if (!saved.value("ok").toBool()) {
            state.SkipWithError(qPrintable(saved.value("error").toString()));
            return;
        }
        // Read back once the service's own description has come in.
        QElapsedTimer waited;
        waited.start();
        while (attached.viewModel->getProtocolReportConfig("hist").value("password") != QStringLiteral("********") ||
               attached.viewModel->getProtocolReportConfig("hist").value("activeReportName") != name) {
            if (waited.elapsed() > 5000) {
                state.SkipWithError("the service's description never came back");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    // The service's share: its CPU time a round, beside this process's own.
    state.counters["service_cpu_ms"] = benchmark::Counter((ProcessCpuSeconds(servicePid) - serviceCpuBefore) * 1000.0,
                                                          benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SavedConfigurationReadsBack)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WizardOpensForALargeProtocol(benchmark::State& state)
{
    Attached attached;
    if (const QString error = attached.Start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("manager", attached.viewModel.get());
    QQuickWindow window;
    window.resize(1000, 800);
    const BusyLoad busy;
    QQmlComponent component(&engine, QUrl("qrc:/user_interface/qml_files/AiReportConfigWizardDialog.qml"));
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<QObject> wizard(component.beginCreate(engine.rootContext()));
        if (!wizard) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        wizard->setProperty("parent", QVariant::fromValue(window.contentItem()));
        component.completeCreate();
        QMetaObject::invokeMethod(wizard.get(), "openForProtocol", Q_ARG(QVariant, "big"), Q_ARG(QVariant, QVariant()));
        QMetaObject::invokeMethod(wizard.get(), "configureSelected");
        QCoreApplication::processEvents();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.counters["rows"] = wizard->property("tagRows").toList().size();
        state.counters["configs"] = wizard->property("reportConfigs").toList().size();
    }
    // Later opens count as much as the first.
    ReportRounds(state, std::move(millis), busy);
}
BENCHMARK(BM_WizardOpensForALargeProtocol)->Unit(benchmark::kMillisecond)->Iterations(20);

// One report's settings saved from the wizard on the protocol of 50
// configurations and 1,000 tags: answered once the service has it on disk.
// stall_ms: the p99 of the longest stall of the window's thread during each
// save and the 300 ms after it (where the service's notice of it comes).
void BM_ReportSettingsSaveOnALargeProtocol(benchmark::State& state)
{
    Attached attached;
    if (const QString error = attached.Start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const BusyLoad busy;
    std::vector<double> millis;
    std::vector<double> stalls;
    int round = 0;
    const qint64 servicePid = attached.service->Process().processId();
    const double serviceCpuBefore = ProcessCpuSeconds(servicePid);
    const double desktopCpuBefore = ProcessCpuSeconds(QCoreApplication::applicationPid());
    for (auto _ : state) {
        attached.viewModel->getProtocolReportConfig("big");
        const auto start = std::chrono::steady_clock::now();
        const StallWatch watch;
        const QVariantMap saved = SaveReportSettings(
            *attached.viewModel, "big",
            {{"reportName", "report 7"}, {"pastDataDays", 1 + ++round % 30}, {"email", "s@example.com"},
             {"password", "pw"}, {"smtpHost", "smtp.example.com"}, {"recipientEmails", "a@example.com"}});
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!saved.value("ok").toBool()) {
            state.SkipWithError(qPrintable(saved.value("error").toString()));
            return;
        }
        // The next save goes after the service's description of this one.
        // Waited for in an event loop that sleeps between events, so that
        // this process's CPU time is what the window spent.
        QEventLoop pause;
        QTimer::singleShot(300, &pause, &QEventLoop::quit);
        pause.exec();
        stalls.push_back(watch.LongestMs());
    }
    std::sort(stalls.begin(), stalls.end());
    state.counters["stall_ms"] = stalls.at(stalls.size() * 99 / 100);
    // The first save after the service started finds nothing of the file
    // it writes kept from an earlier save; shown apart from the p99, which
    // counts it with the rest.
    state.counters["first_save_ms"] = millis.front();
    std::vector<double> later(millis.begin() + 1, millis.end());
    std::sort(later.begin(), later.end());
    state.counters["later_p99_ms"] = later.at(later.size() * 99 / 100);
    ReportRounds(state, std::move(millis), busy);
    // The service's share: its CPU time a round (the save, and the listing
    // the window reads after it); the window's, all its threads.
    state.counters["service_cpu_ms"] = benchmark::Counter((ProcessCpuSeconds(servicePid) - serviceCpuBefore) * 1000.0,
                                                          benchmark::Counter::kAvgIterations);
    state.counters["desktop_cpu_ms"] = benchmark::Counter(
        (ProcessCpuSeconds(QCoreApplication::applicationPid()) - desktopCpuBefore) * 1000.0,
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReportSettingsSaveOnALargeProtocol)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
