#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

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
        process.start(KV_HARNESS_PATH, QStringList{"--log-root", dir.filePath("logs")} + args);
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

    HarnessRun run;

    QTemporaryDir dir;
    QProcess process;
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
