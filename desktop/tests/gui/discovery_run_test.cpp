// A discovery run over several subnets against a scripted engine: modes,
// overall progress and phrases, failures per subnet, cancel, and the order of
// what the run reports.
#include "discovery/discovery_run.h"

#include <QSignalSpy>
#include <QTest>

class DiscoveryRunTest : public QObject {
    Q_OBJECT

private:
    QStringList subnets;
    QList<DiscoveryConfig> started;
    int cancels = 0;
    // What the engine answers synchronously to a start, when set.
    std::function<void(DiscoveryRun&)> answerInsideStart;
    std::unique_ptr<DiscoveryRun> run;
    QStringList events;

    void MakeRun()
    {
        DiscoveryRun::Engine engine{[this](const DiscoveryConfig& config) {
                                        started.append(config);
                                        if (answerInsideStart)
                                            answerInsideStart(*run);
                                    },
                                    [this] { ++cancels; }, [this] { return subnets; }};
        run = std::make_unique<DiscoveryRun>(std::move(engine));
        connect(run.get(), &DiscoveryRun::runningChanged, this,
                [this](bool on) { events << (on ? "running" : "stopped"); });
        connect(run.get(), &DiscoveryRun::finished, this,
                [this](const QList<DiscoveredDevice>& devices) { events << QString("finished %1").arg(devices.size()); });
        connect(run.get(), &DiscoveryRun::failed, this, [this](const QString& error) { events << "failed " + error; });
    }

    static QList<DiscoveredDevice> Devices(int count)
    {
        QList<DiscoveredDevice> devices(count);
        for (DiscoveredDevice& device : devices)
            device.services.append(DiscoveredService());
        return devices;
    }

private slots:
    void init()
    {
        subnets = {"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24"};
        started.clear();
        cancels = 0;
        answerInsideStart = nullptr;
        events.clear();
        MakeRun();
    }

    void ModesChooseTheirConfiguration_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("scanMode");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("concurrent");
        QTest::addColumn<bool>("probing");
        QTest::newRow("deep with blanks") << " Deep " << "deep" << 2 << 900 << 28 << true;
        QTest::newRow("standard") << "standard" << "standard" << 1 << 650 << 20 << true;
        QTest::newRow("empty") << "" << "safe" << 0 << 450 << 12 << false;
        QTest::newRow("unrecognised") << "Fast" << "fast" << 0 << 450 << 12 << false;
    }

    void ModesChooseTheirConfiguration()
    {
        QFETCH(QString, asked);
        subnets = {"192.168.7.0/24"};
        run->Start(asked);
        QCOMPARE(started.size(), 1);
        const DiscoveryConfig& config = started.first();
        QCOMPARE(config.subnetRange, QString("192.168.7.0/24"));
        QTEST(int(config.scanMode), "scanMode");
        QTEST(config.timeoutMs, "timeoutMs");
        QTEST(config.maxConcurrentRequests, "concurrent");
        QTEST(config.enableActiveProbing, "probing");
        QCOMPARE(config.enabledProtocols,
                 QStringList({"modbus_tcp", "mqtt", "mqtt_tls", "opc_ua", "http", "modbus_tcp_tls"}));
        QTEST(run->Diagnostics().value("scanMode").toString(), "mode");
        QCOMPARE(run->Diagnostics().value("candidateHosts").toInt(), 254);
    }

    void ProgressSpansTheSubnetsWithPhrases()
    {
        QSignalSpy progress(run.get(), &DiscoveryRun::progressChanged);
        run->Start("safe");
        QCOMPARE(progress.takeFirst(), QVariantList({0, "Rolling out the radar cart..."}));
        run->OnCompleted({});
        run->OnProgress(100, "completed");
        QCOMPARE(progress.takeFirst(), QVariantList({50, "Treasure map complete."}));
        run->OnCompleted({});
        run->OnCompleted({});
        run->OnProgress(0, "scanning 10.0.3.7");
        QCOMPARE(progress.takeFirst(), QVariantList({75, "Reading mailbox labels on the street..."}));
        run->OnProgress(40, "no devices found");
        QCOMPARE(progress.takeFirst().at(1).toString(), QString("Quiet street today. No devices waved back."));
        QCOMPARE(DiscoveryRun::FriendlyDiscoveryStageText("discovering devices"),
                 QString("Knocking on neighborhood doors..."));
        QCOMPARE(DiscoveryRun::FriendlyDiscoveryStageText("??"), QString("Following breadcrumbs through the network..."));
        subnets = {"10.9.0.0/24"};
        MakeRun();
        run->Start("safe");
        QCOMPARE(run->GlobalProtocolDiscoveryProgress(140), 100);
        QCOMPARE(run->GlobalProtocolDiscoveryProgress(-3), 0);
    }

    void AFailedSubnetDoesNotEndTheRun()
    {
        subnets = subnets.mid(0, 3);
        run->Start("safe");
        run->OnCompleted(Devices(1));
        run->OnFailed("Invalid discovery config: x");
        run->OnCompleted(Devices(2));
        QCOMPARE(events, QStringList({"running", "stopped", "finished 3"}));
        const QVariantList errors = run->Diagnostics().value("subnetErrors").toList();
        QCOMPARE(errors, QVariantList({QVariantMap{{"subnet", "10.0.1.0/24"}, {"error", "Invalid discovery config: x"}}}));
        QCOMPARE(run->Diagnostics().value("devicesFound").toLongLong(), 3);
        QCOMPARE(run->Diagnostics().value("servicesFound").toInt(), 3);
    }

    void EverySubnetFailingSynchronously()
    {
        subnets = subnets.mid(0, 2);
        answerInsideStart = [](DiscoveryRun& r) { r.OnFailed("Discovery is already running"); };
        run->Start("safe");
        QCOMPARE(started.size(), 2);
        QCOMPARE(events, QStringList({"running", "stopped", "failed Discovery is already running"}));
        QCOMPARE(run->Diagnostics().value("subnetErrors").toList().size(), 2);
        QCOMPARE(run->Diagnostics().value("error").toString(), QString("Discovery is already running"));
        QVERIFY(!run->IsRunning());
    }

    void CancelEndsWhenTheEngineAnswers()
    {
        subnets = subnets.mid(0, 2);
        run->Start("safe");
        run->Start("deep");  // ignored while running
        QCOMPARE(started.size(), 1);
        run->Cancel();
        QCOMPARE(cancels, 1);
        QVERIFY(run->IsRunning());
        run->OnCompleted(Devices(4));
        QCOMPARE(started.size(), 1);
        QCOMPARE(events, QStringList({"running", "stopped", "failed Discovery cancelled"}));
    }

    void NoSubnetKeepsThePreviousDiagnostics()
    {
        subnets = {"10.0.0.0/24"};
        run->Start("safe");
        run->OnCompleted({});
        const QVariantMap last = run->Diagnostics();
        subnets.clear();
        events.clear();
        run->Start("safe");
        QCOMPARE(events, QStringList({"failed No authorized local IPv4 subnet found."}));
        QCOMPARE(run->Diagnostics(), last);
        QVERIFY(!run->IsRunning());
    }
};

QTEST_GUILESS_MAIN(DiscoveryRunTest)
#include "discovery_run_test.moc"
