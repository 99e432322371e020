// ipc::RemoteRuntime (through kv_remote_mirror) against the real service: the
// mirror follows applied configurations, shows the service's refusals, and
// reconnects with back-off after the service was killed.
#include "korvane_processes.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace KorvaneProcesses;

namespace {

class RemoteRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.Start()); }

    QTemporaryDir dir;
    Service service{dir.filePath("root")};
};

QJsonArray Names(const QJsonObject& reload)
{
    QJsonArray names;
    for (const QJsonValue& protocol : reload["protocols"].toArray())
        names.append(protocol["name"]);
    return names;
}

// Each protocol's port, by name (the service keeps it as text).
QJsonObject Ports(const QJsonObject& reload)
{
    QJsonObject ports;
    for (const QJsonValue& protocol : reload["protocols"].toArray())
        ports.insert(protocol["name"].toString(), protocol["settings"]["Port"]);
    return ports;
}

}  // namespace

TEST_F(RemoteRuntimeTest, EveryReloadMirrorsWhatChangedAndKeepsWhatDidNot)
{
    Mirror mirror(service.Endpoint());
    ASSERT_GE(mirror.WaitFor({{"event", "protocolsReloaded"}}), 0);
    struct Step {
        const char* configuration;
        QJsonObject ports;
    };
    const Step steps[] = {
        {R"({"A": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 1}},
             "B": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 1}}})",
         {{"A", "1"}, {"B", "1"}}},
        {R"({"A": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 1}},
             "B": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 2}}})",
         {{"A", "1"}, {"B", "2"}}},
        {R"({"B": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 2}},
             "C": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 3}}})",
         {{"B", "2"}, {"C", "3"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.configuration);
        QFile file(dir.filePath("step.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(step.configuration);
        file.close();
        const int before = mirror.Lines().size();
        const Outcome applied = RunKorvane({"--service", "apply", "--file", file.fileName(), "--service-endpoint",
                                            service.Endpoint()});
        ASSERT_EQ(applied.status, 0) << applied.err.toStdString();
        const int reload = mirror.WaitFor({{"event", "protocolsReloaded"}}, before);
        ASSERT_GE(reload, 0);
        EXPECT_EQ(QJsonDocument(Ports(mirror.Lines()[reload])).toJson().toStdString(),
                  QJsonDocument(step.ports).toJson().toStdString());
    }
}

TEST_F(RemoteRuntimeTest, AnAppliedConfigurationIsMirroredByOneReload)
{
    Mirror mirror(service.Endpoint());
    const int attached = mirror.WaitFor({{"event", "attached"}});
    ASSERT_GE(attached, 0);
    EXPECT_EQ(Names(mirror.Lines()[mirror.WaitFor({{"event", "protocolsReloaded"}})]), QJsonArray{});
    const int before = mirror.Lines().size();

    QFile file(dir.filePath("plain.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"A": {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": 1}},
                  "B": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": 1}}})");
    file.close();
    const Outcome applied = RunKorvane({"--service", "apply", "--file", file.fileName(), "--service-endpoint",
                                        service.Endpoint()});
    ASSERT_EQ(applied.status, 0) << applied.err.toStdString();

    const int reload = mirror.WaitFor({{"event", "protocolsReloaded"}}, before);
    ASSERT_GE(reload, 0);
    EXPECT_EQ(Names(mirror.Lines()[reload]), (QJsonArray{"A", "B"}));
    TestSupport::Spin(400);
    EXPECT_EQ(mirror.Count({{"event", "protocolsReloaded"}}, before), 1);

    // The reload follows the last change by the 100 ms pause and one list request.
    double lastChange = -1;
    for (int i = before; i < reload; ++i) {
        if (mirror.Lines()[i]["name"] == "configuration.changed")
            lastChange = mirror.Lines()[i]["ms"].toDouble();
    }
    ASSERT_GE(lastChange, 0);
    const double delay = mirror.Lines()[reload]["ms"].toDouble() - lastChange;
    EXPECT_GE(delay, 90);
    EXPECT_LE(delay, 400);
}

TEST_F(RemoteRuntimeTest, ARefusedUpsertIsShownAndLeavesNoProxy)
{
    Mirror mirror(service.Endpoint());
    ASSERT_GE(mirror.WaitFor({{"event", "attached"}}), 0);
    // The mirror knows the test-only type; the service does not.
    mirror.Send({{"command", "upsert"}, {"name", "X"}, {"protocol", QJsonObject{{"Type", "Fake Device"}}}});
    const int message = mirror.WaitFor({{"event", "message"}});
    ASSERT_GE(message, 0);
    EXPECT_EQ(mirror.Lines()[message]["title"], "Korvane service");
    EXPECT_EQ(mirror.Lines()[message]["text"],
              "Problem saving protocol 'X': protocol 'X' has unsupported type 'Fake Device'");
    const int upserted = mirror.WaitFor({{"event", "upserted"}});
    ASSERT_GE(upserted, 0);
    EXPECT_EQ(mirror.Lines()[upserted]["present"], false);

    mirror.Send({{"command", "remove"}, {"name", "ghost"}});
    const int removal = mirror.WaitFor({{"event", "message"}}, message + 1);
    ASSERT_GE(removal, 0);
    EXPECT_EQ(mirror.Lines()[removal]["text"], "Problem removing protocol 'ghost': protocol 'ghost' does not exist");
    EXPECT_EQ(mirror.Count({{"event", "message"}}), 2);
}

TEST_F(RemoteRuntimeTest, AKilledServiceIsReattachedWithinTheBackoffWindow)
{
    Mirror mirror(service.Endpoint());
    ASSERT_GE(mirror.WaitFor({{"event", "attached"}}), 0);
    service.Kill();
    const int lost = mirror.WaitFor({{"event", "connectionLost"}});
    ASSERT_GE(lost, 0);
    ASSERT_TRUE(service.Start());
    const int restored = mirror.WaitFor({{"event", "connectionRestored"}}, lost, 20000);
    ASSERT_GE(restored, 0);
    // The attach that restored the connection resynchronised the proxies first.
    ASSERT_GE(mirror.WaitFor({{"event", "protocolsReloaded"}}, lost), 0);
    EXPECT_EQ(mirror.Count({{"event", "connectionLost"}}), 1);

    // Attempts come after 400-600 ms, then 800-1,200 ms more, then 1,600-2,400.
    const double after = mirror.Lines()[restored]["ms"].toDouble() - mirror.Lines()[lost]["ms"].toDouble();
    const bool inWindow = (after >= 400 && after <= 700) || (after >= 1200 && after <= 1900) ||
                          (after >= 2800 && after <= 4300);
    EXPECT_TRUE(inWindow) << after;
}
