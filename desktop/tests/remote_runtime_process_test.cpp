// ipc::RemoteRuntime (through kv_remote_mirror) against the real service: the
// mirror follows applied configurations, shows the service's refusals, and
// reconnects with back-off after the service was killed.
#include "korvane_processes.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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

// Stands in for a killed service at its socket: notes when each attempt to
// reach it comes and closes it at once, as a service that refuses the user
// does. A thread waiting in accept() takes the times, so they are not held
// up by the test's own event loop.
class AttemptRecorder {
public:
    explicit AttemptRecorder(const QString& endpoint) : path(QFile::encodeName(endpoint).toStdString())
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        path.copy(address.sun_path, path.size());
        ::unlink(path.c_str());  // the killed service's socket file
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0)
            return;
        listening = true;
        thread = std::thread([this] { Serve(); });
    }

    ~AttemptRecorder()
    {
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR);  // wakes the accept()
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
        ::unlink(path.c_str());
    }

    bool Listening() const { return listening; }

    std::vector<std::chrono::steady_clock::time_point> Attempts()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return attempts;
    }

private:
    void Serve()
    {
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            ::close(connection);
            const std::lock_guard<std::mutex> lock(mutex);
            attempts.push_back(now);
        }
    }

    std::string path;
    int listener = -1;
    bool listening = false;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> attempts;
};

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
    QJsonObject shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.configuration);
        QFile file(dir.filePath("step.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(step.configuration);
        file.close();
        int from = mirror.Lines().size();
        const Outcome applied = RunKorvane({"--service", "apply", "--file", file.fileName(), "--service-endpoint",
                                            service.Endpoint()});
        ASSERT_EQ(applied.status, 0) << applied.err.toStdString();
        // A listing the window asked for before this change may still be answered after the
        // apply: such a reload shows the state before it, never anything else, and the new
        // state follows.
        for (;;) {
            const int reload = mirror.WaitFor({{"event", "protocolsReloaded"}}, from);
            ASSERT_GE(reload, 0) << "the change was never mirrored";
            const QJsonObject ports = Ports(mirror.Lines()[reload]);
            if (ports == step.ports)
                break;
            ASSERT_EQ(QJsonDocument(ports).toJson().toStdString(), QJsonDocument(shown).toJson().toStdString());
            from = reload + 1;
        }
        shown = step.ports;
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

// The mirror's reconnect attempts after the service was killed, against the
// back-off's promise: attempt n + 1 comes after a delay of 500 * 2^n ms spread
// by up to a fifth either way, counted from the end of the attempt before
// (the loss for the first). A delay is never shorter than that; a late one
// may be late by what a slow machine adds.
TEST_F(RemoteRuntimeTest, AKilledServiceIsReattachedOnTheBackoffSchedule)
{
    constexpr int kAttempts = 3;
    constexpr long long kBaseMs = 500;
    constexpr long long kLateMs = 1000;
    Mirror mirror(service.Endpoint());
    ASSERT_GE(mirror.WaitFor({{"event", "attached"}}), 0);
    // Taken before the kill: the loss, and so every attempt, comes later.
    const auto killed = std::chrono::steady_clock::now();
    service.Kill();
    int lost = -1;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    {
        AttemptRecorder standIn(service.Endpoint());
        ASSERT_TRUE(standIn.Listening());
        lost = mirror.WaitFor({{"event", "connectionLost"}});
        ASSERT_GE(lost, 0);
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return standIn.Attempts().size() >= kAttempts; }, 30000));
        attempts = standIn.Attempts();
    }
    auto previous = killed;
    for (int n = 0; n < kAttempts; ++n) {
        const long long nominal = kBaseMs << n;
        const long long gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[n] - previous).count();
        EXPECT_GE(gap, nominal * 8 / 10) << "attempt " << n + 1;
        EXPECT_LE(gap, nominal * 12 / 10 + kLateMs) << "attempt " << n + 1;
        previous = attempts[n];
    }

    // The service back: the next attempt attaches, resynchronising the
    // proxies first.
    ASSERT_TRUE(service.Start());
    const int restored = mirror.WaitFor({{"event", "connectionRestored"}}, lost, 30000);
    ASSERT_GE(restored, 0);
    EXPECT_GE(mirror.WaitFor({{"event", "protocolsReloaded"}}, lost), 0);
}
