// End-to-end tests of kv_runtime: the runtime wiring against a real mosquitto
// with logins, a TLS account-service stand-in, signals and a second process.
#include "mosquitto_test_broker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kWaitMs = 15000;

QJsonObject Fake(const QJsonObject& settings = {})
{
    return {{"Type", "Fake Device"}, {"CustomData", settings}};
}

QByteArray Command(const QJsonObject& command)
{
    return QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
}

// One kv_runtime process and the JSON lines it printed.
class KvRuntime {
public:
    explicit KvRuntime(const QString& root, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       const QStringList& extra = {})
    {
        process.setProcessEnvironment(environment);
        process.start(KV_RUNTIME_PATH, QStringList{"--state-root", root, "--form-configs", KORVANE_FORM_CONFIG_BUILD_DIR} +
                                           extra);
    }

    ~KvRuntime()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    void Send(const QByteArray& lines) { process.write(lines); }

    // The next line matching, reading on; nothing after kWaitMs.
    std::optional<QJsonObject> Next(const std::function<bool(const QJsonObject&)>& matches)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                seen.append(line);
                if (matches(line))
                    return line;
            }
            if (!process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) &&
                process.state() == QProcess::NotRunning && !process.canReadLine())
                break;
        }
        return std::nullopt;
    }

    std::optional<QJsonObject> Event(const QString& name, const QString& key = {}, const QJsonValue& value = {})
    {
        return Next([&](const QJsonObject& line) {
            return line.value("event").toString() == name && (key.isEmpty() || line.value(key) == value);
        });
    }

    std::optional<QJsonObject> Answer(const QString& command)
    {
        return Next([&](const QJsonObject& line) { return line.value("command").toString() == command; });
    }

    int Count(const QString& event) const
    {
        return static_cast<int>(std::count_if(seen.cbegin(), seen.cend(), [&](const QJsonObject& line) {
            return line.value("event").toString() == event;
        }));
    }

    // SIGTERM; true when it exits 0 after printing its shutdown report.
    bool Terminate(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        const auto report = Event("shutdown");
        return report && process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QProcess process;
    QList<QJsonObject> seen;
};

QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(KvRuntimeTest, OneTurnOneSaveAndTheMqttPasswordLivesOnlyInTheStoreAcrossARestart)
{
    QTemporaryDir root;
    MosquittoTestBroker broker;
    ASSERT_TRUE(broker.AddUser("korvane", "broker-pw"));
    ASSERT_TRUE(broker.Start(false));
    const QJsonObject mqtt{{"Type", "MQTT"},
                           {"Status", 1},
                           {"CustomData", QJsonObject{{"Ip", "127.0.0.1"},
                                                      {"Port", broker.Port()},
                                                      {"User", "korvane"},
                                                      {"Pass", "broker-pw"}}}};
    {
        KvRuntime kv(root.path());
        ASSERT_TRUE(kv.Event("ready"));
        kv.Send(Command({{"command", "upsert"}, {"name", "f1"}, {"protocol", Fake()}}) +
                Command({{"command", "upsert"}, {"name", "f2"}, {"protocol", Fake()}}));
        ASSERT_TRUE(kv.Event("configurationRevisionChanged", "revision", 1));
        kv.Send(Command({{"command", "health"}}));
        ASSERT_TRUE(kv.Answer("health"));
        EXPECT_EQ(kv.Count("configurationRevisionChanged"), 1);

        kv.Send(Command({{"command", "upsert"}, {"name", "m"}, {"protocol", mqtt}}));
        ASSERT_TRUE(kv.Event("status", "status", "Connected")) << "the broker refused the login";
        kv.Send(Command({{"command", "list"}}));
        const auto listed = kv.Answer("list");
        ASSERT_TRUE(listed);
        QJsonObject entry;
        for (const QJsonValue& value : listed->value("result").toArray())
            if (value.toObject().value("Name") == "m")
                entry = value.toObject();
        EXPECT_EQ(entry.value("CustomData").toObject().value("Pass").toString(), "********");
        kv.Send(Command({{"command", "get"}}));
        const auto got = kv.Answer("get");
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->value("result")
                        .toObject()
                        .value("m")
                        .toObject()
                        .value("CustomData")
                        .toObject()
                        .value("Pass")
                        .toObject()
                        .contains("secretRef"));

        // The list entry sent back with its mask keeps the password.
        kv.Send(Command({{"command", "upsert"}, {"previousName", "m"}, {"name", "m"}, {"protocol", entry}}));
        const auto upserted = kv.Answer("upsert");
        ASSERT_TRUE(upserted);
        EXPECT_TRUE(upserted->value("ok").toBool()) << upserted->value("message").toString().toStdString();
        ASSERT_TRUE(kv.Terminate());
    }
    const QString saved = ReadAll(QDir(root.path()).filePath("config/configuration.json"));
    EXPECT_TRUE(saved.contains("secretRef"));
    EXPECT_FALSE(saved.contains("broker-pw"));
    EXPECT_FALSE(saved.contains("********"));

    KvRuntime again(root.path());
    const auto loaded = again.Event("loaded");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->value("loaded").toBool());
    EXPECT_TRUE(again.Event("status", "status", "Connected")) << "the password did not come back from the store";
    EXPECT_TRUE(again.Terminate());
}

TEST(KvRuntimeTest, SecondRuntimeOnARootIsRefusedUntilTheHolderIsKilled)
{
    QTemporaryDir root;
    KvRuntime first(root.path());
    ASSERT_TRUE(first.Event("ready"));

    QProcess second;
    second.start(KV_RUNTIME_PATH, {"--state-root", root.path(), "--form-configs", KORVANE_FORM_CONFIG_BUILD_DIR});
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()).trimmed(),
              QStringLiteral("another Korvane runtime is already running: kv_runtime (pid %1) (lock directory: %2)")
                  .arg(first.process.processId())
                  .arg(QDir(root.path()).absolutePath()));

    first.process.kill();  // SIGKILL: the lock file stays behind
    ASSERT_TRUE(first.process.waitForFinished(kWaitMs));
    EXPECT_TRUE(QFile::exists(QDir(root.path()).filePath("runtime.lock")));
    KvRuntime third(root.path());
    EXPECT_TRUE(third.Event("ready"));
    EXPECT_TRUE(third.Terminate());
}

TEST(KvRuntimeTest, TwoSigtermsShutDownOnceAndExitCleanly)
{
    QTemporaryDir root;
    KvRuntime kv(root.path());
    ASSERT_TRUE(kv.Event("ready"));
    kv.Send(Command({{"command", "upsert"}, {"name", "f"}, {"protocol", Fake()}}));
    ASSERT_TRUE(kv.Event("configurationRevisionChanged"));
    ASSERT_TRUE(kv.Terminate(2));
    EXPECT_EQ(kv.Count("shutdown"), 1);
    const QJsonObject report = kv.seen.last().value("report").toObject();
    EXPECT_TRUE(report.value("graceful").toBool());
    EXPECT_EQ(report.value("steps").toArray().size(), 7);
}

TEST(KvRuntimeTest, SessionRestoreStatesAgainstTheAccountService)
{
    QTemporaryDir root;
    const QString certificate = root.filePath("stub.pem");
    const QString key = root.filePath("stub.key");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
    ASSERT_TRUE(openssl.waitForFinished(kWaitMs) && openssl.exitCode() == 0);
    QProcess stub;
    stub.start("/usr/bin/python3", {ACCOUNT_STUB_PATH, certificate, key});
    ASSERT_TRUE(stub.waitForReadyRead(kWaitMs));
    const QString port = QString::fromUtf8(stub.readLine()).trimmed();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KORVANE_AUTH_BASE_URL", "https://127.0.0.1:" + port);
    const QString state = root.filePath("root");
    const QStringList ca{"--auth-ca", certificate};

    {
        KvRuntime kv(state, environment, ca);
        ASSERT_TRUE(kv.Event("ready"));
        kv.Send(Command({{"command", "restore"}}));
        const auto answer = kv.Answer("restore");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("result").toObject().value("state").toString(), "signedOut");
        kv.Send(Command({{"command", "signin"}, {"email", "user@example.com"}, {"password", "secret"}}));
        ASSERT_TRUE(kv.Event("signInResponse", "response", "USER_AUTENTICATED"));
        ASSERT_TRUE(kv.Terminate());
    }
    {
        KvRuntime kv(state, environment, ca);
        ASSERT_TRUE(kv.Event("ready"));
        kv.Send(Command({{"command", "restore"}}));
        const auto answer = kv.Answer("restore");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("result").toObject().value("state").toString(), "ready");
        QStringList order;
        for (const QJsonObject& line : kv.seen) {
            const QString event = line.value("event").toString();
            if (event == "sessionRestoreStateChanged")
                order << line.value("state").toString();
            else if (event == "sessionEstablished" || event == "sessionRestored")
                order << event;
        }
        EXPECT_EQ(order, QStringList({"restoring", "ready", "sessionEstablished", "sessionRestored"}));
        ASSERT_TRUE(kv.Terminate());
    }
    stub.kill();
    stub.waitForFinished(kWaitMs);
    {
        KvRuntime kv(state, environment, ca);
        ASSERT_TRUE(kv.Event("ready"));
        kv.Send(Command({{"command", "restore"}}));
        const auto answer = kv.Answer("restore");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("result").toObject().value("state").toString(), "retrying");
        EXPECT_TRUE(kv.Terminate());
    }
}
