#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <utility>

#include <unistd.h>

namespace {

struct HarnessRun {
    int exitCode = -1;
    QList<QJsonObject> events;

    int Count(const QJsonObject& wanted) const
    {
        int count = 0;
        for (const QJsonObject& event : events) {
            bool all = true;
            for (auto it = wanted.begin(); it != wanted.end(); ++it)
                all = all && event.value(it.key()) == it.value();
            count += all ? 1 : 0;
        }
        return count;
    }
};

class HarnessTest : public ::testing::Test {
protected:
    QString WriteConfig(const QByteArray& text)
    {
        const QString path = dir.filePath("config.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // Starts the harness; input is written and closed unless keep_input_open.
    void Start(const QStringList& args, const QByteArray& input, bool keep_input_open = false)
    {
        process.start(command.first(), command.mid(1) + QStringList{"--log-root", dir.filePath("logs")} + args);
        ASSERT_TRUE(process.waitForStarted(5000));
        process.write(input);
        if (!keep_input_open)
            process.closeWriteChannel();
    }

    // Reads output until an event holding every member of wanted arrived;
    // false after timeout_ms.
    bool WaitForEvent(const QJsonObject& wanted, int timeout_ms = 10000)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!deadline.hasExpired()) {
            ReadEvents();
            if (run.Count(wanted) > 0)
                return true;
            process.waitForReadyRead(50);
        }
        return false;
    }

    HarnessRun Finish()
    {
        EXPECT_TRUE(process.waitForFinished(10000));
        errors += process.readAllStandardError();
        ReadEvents();
        run.exitCode = process.exitCode();
        return std::exchange(run, HarnessRun());
    }

    void ReadEvents()
    {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (!line.isEmpty())
                run.events.append(QJsonDocument::fromJson(line).object());
        }
        if (process.state() == QProcess::NotRunning) {
            for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
                if (!line.trimmed().isEmpty())
                    run.events.append(QJsonDocument::fromJson(line.trimmed()).object());
        }
    }

    // Later starts run the harness as nobody, from copies of it and of files it reads in the test's
    // folder (given to nobody), so a checkout that only root may read does not stop it; the copies'
    // paths in the same order as files.
    QStringList RunAsNobody(const QStringList& files)
    {
        EXPECT_EQ(::chown(QFile::encodeName(dir.path()).constData(), kNobody, kNobody), 0);
        QStringList copies;
        for (const QString& file : QStringList{KV_HARNESS_PATH} + files) {
            copies << dir.filePath(QFileInfo(file).fileName());
            EXPECT_TRUE(QFile::copy(file, copies.last())) << file.toStdString();
        }
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copies.takeFirst()};
        return copies;
    }

    // A sanitizer's report or a crash message of the harness is on its
    // standard error: shown when the test failed.
    void TearDown() override
    {
        errors += process.readAllStandardError();
        if (HasFailure())
            std::fprintf(stderr, "kv_harness standard error:\n%s\n", errors.constData());
    }

    HarnessRun run;
    QByteArray errors;

    static constexpr uid_t kNobody = 65534;
    QTemporaryDir dir;
    QProcess process;
    QStringList command{KV_HARNESS_PATH};
};

const QByteArray kLinkedPair = R"({
    "A": {"Type": "Fake Device", "Tags": [{"Name": "x", "Links": [{"DestinationProtocol": "B", "DestinationTag": "y"}]}]},
    "B": {"Type": "Fake Device", "Tags": [{"Name": "y"}]}})";

}  // namespace

TEST_F(HarnessTest, PublishedValueTravelsAndEveryEventIsPrinted)
{
    Start({"--config", WriteConfig(kLinkedPair)}, "publish A x 5 and more\npublish Nobody x 1\nhello\n", true);
    // The value's trip may take longer than the settling time after the input ends.
    EXPECT_TRUE(WaitForEvent({{"event", "value"}, {"protocol", "B"}, {"tag", "y"}}));
    process.closeWriteChannel();
    const HarnessRun run = Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Count({{"event", "status"}, {"protocol", "A"}, {"status", "Connected"}}), 1);
    EXPECT_EQ(run.Count({{"event", "value"}, {"protocol", "A"}, {"tag", "x"}, {"value", "5 and more"}}), 1);
    EXPECT_EQ(run.Count({{"event", "value"}, {"protocol", "B"}, {"tag", "y"}, {"value", "5 and more"}}), 1);
    EXPECT_EQ(run.Count({{"event", "error"}, {"protocol", "Nobody"}, {"message", "No such protocol"}}), 1);
    EXPECT_EQ(run.Count({{"event", "error"}, {"message", "Unknown command: hello"}}), 1);
    EXPECT_EQ(run.Count({{"event", "status"}, {"protocol", "B"}, {"status", "Disconnected"}}), 1);
}

TEST_F(HarnessTest, RefusedConfigurationsEndWithAnError)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"{ not json", "is not valid JSON"},
        {"[1, 2]", "must hold a JSON object of protocols"},
        {R"({"Z": {"Type": "Teleporter"}})", "protocol 'Z' has unsupported type 'Teleporter'"},
    };
    for (const auto& [config, message] : cases) {
        Start({"--config", WriteConfig(config)}, "");
        const HarnessRun run = Finish();
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(run.events.size(), 1) << config.constData();
        EXPECT_TRUE(run.events[0].value("message").toString().contains(message)) << config.constData();
    }
    Start({"--config", dir.filePath("missing.json")}, "");
    EXPECT_EQ(Finish().exitCode, 2);
    Start({}, "");
    EXPECT_EQ(Finish().exitCode, 2);
}

TEST_F(HarnessTest, RunTimeAndTerminationEndTheRun)
{
    Start({"--config", WriteConfig(kLinkedPair), "--run-ms", "300"}, "", true);
    EXPECT_EQ(Finish().exitCode, 0);

    Start({"--config", WriteConfig(kLinkedPair)}, "", true);
    ASSERT_TRUE(process.waitForReadyRead(5000));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const HarnessRun run = Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Count({{"event", "status"}, {"protocol", "A"}, {"status", "Disconnected"}}), 1);
}

namespace {

bool Eventually(const std::function<bool()>& condition)
{
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QThread::msleep(20))
        if (condition())
            return true;
    return condition();
}

// Children of the gateway: the process ids whose parent is pid, with their
// command lines.
QMap<qint64, QByteArray> ChildrenOf(qint64 pid)
{
    QMap<qint64, QByteArray> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) {
            QFile cmdline("/proc/" + entry + "/cmdline");
            cmdline.open(QIODevice::ReadOnly);
            children.insert(entry.toLongLong(), cmdline.readAll());
        }
    }
    return children;
}

bool IsGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

}  // namespace

// A gateway killed with SIGKILL runs no clean-up: its children must end by
// themselves. The broker drops to its own user when started by root, which
// clears the parent-death signal, so as root the gateway runs as nobody.
TEST_F(HarnessTest, ChildrenEndWhenTheGatewayIsKilled)
{
    QString script = KORVANE_TEST_SCRIPTS_DIR "/script_tool.py";
    if (::geteuid() == 0)
        script = RunAsNobody({script}).first();
    const int port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }();
    const QByteArray config = QStringLiteral(R"({
        "A": {"Type": "Fake Device", "Tags": [{"Name": "x", "CustomData": {"ScriptConfig": {
              "ScriptName": "A::x", "ScriptCommand": "python3", "ScriptPath": "%1",
              "ScriptArgs": ["sleep", "60"], "ScriptReturnType": 1, "ScriptEnabled": true,
              "ScriptTimeout": 60000}}}]},
        "M": {"Type": "MQTT Broker", "CustomData": {"Ip": "127.0.0.1", "Port": %2}}})")
                                  .arg(script)
                                  .arg(port)
                                  .toUtf8();
    Start({"--config", WriteConfig(config)}, "publish A x 1\n", true);
    ASSERT_TRUE(WaitForEvent({{"event", "status"}, {"protocol", "M"}, {"status", "Connected"}}));
    QMap<qint64, QByteArray> children;
    const auto has = [&children](const char* program) {
        return std::any_of(children.cbegin(), children.cend(),
                           [program](const QByteArray& cmdline) { return cmdline.contains(program); });
    };
    ASSERT_TRUE(Eventually([&] {
        children = ChildrenOf(process.processId());
        return has("script_tool.py") && has("mosquitto");
    }));

    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(5000);
    for (auto it = children.cbegin(); it != children.cend(); ++it)
        EXPECT_TRUE(Eventually([pid = it.key()] { return IsGone(pid); })) << it.value().constData();
    for (auto it = children.cbegin(); it != children.cend(); ++it)
        ::kill(static_cast<pid_t>(it.key()), SIGKILL);
}
