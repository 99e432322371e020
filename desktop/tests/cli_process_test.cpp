// The korvane program as users run it: its options, the service commands
// against a real korvane_service, the password prompt through a pty, and the
// in-process run against the account stub with mbpoll as the Modbus master.
#include "account_stub.h"  // the account service played on loopback
#include "korvane_processes.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

using namespace KorvaneProcesses;

namespace {

const QString kOwnsConfiguration =
    "The Korvane service (or another runtime) is running or starting and owns the configuration. Use --service "
    "status|config to inspect it.";

QJsonObject SessionAnswer()
{
    const QJsonObject session{{"accessToken", "access-1"},
                              {"accessTokenExpiresIn", 3600},
                              {"refreshToken", "refresh-1"},
                              {"user", QJsonObject{{"id", "u-1"}, {"email", "user@example.com"}}}};
    return {{"json", QJsonObject{{"session", session}}}};
}

int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class KorvaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenToEveryone(dir.path()));
        environment.insert("KORVANE_SETTINGS_PATH", dir.filePath("desktop.ini"));
        environment.insert("HOME", dir.path());
    }

    QString Root() const { return dir.filePath("root"); }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);
        return file.fileName();
    }
    Outcome Korvane(QStringList arguments, const QByteArray& input = {}, const QStringList& prefix = {})
    {
        return RunKorvane(arguments, input, environment, prefix);
    }
    Outcome AtService(const QString& command, QStringList more = {}, const QStringList& prefix = {})
    {
        return Korvane(QStringList{"--service", command, "--service-endpoint", Root() + "/service.sock"} + more, {},
                       prefix);
    }

    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

}  // namespace

TEST_F(KorvaneTest, HelpListsTheOptionsInTableOrder)
{
    const Outcome help = Korvane({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Korvane - Protocol Integration Tool"));
    qsizetype at = -1;
    for (const char* option : {"-h, --help", "-v, --version", "-m, --mode <mode>", "--email <email>",
                               "--password <password>", "--file <file>", "--password-file <path>", "--password-stdin",
                               "--service <command>", "--service-endpoint <endpoint>"}) {
        const qsizetype next = help.out.indexOf(option);
        EXPECT_GT(next, at) << option;
        at = next;
    }
}

TEST_F(KorvaneTest, ModeChoiceAndWhatTheGraphicalPathSays)
{
    // An unknown option fails the first parse: the graphical path reports it.
    const Outcome unknown = Korvane({"--mode", "cli", "--bogus"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains("bogus")) << unknown.err.toStdString();
    const Outcome version = Korvane({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.contains("Korvane 1.0"));
}

TEST_F(KorvaneTest, WithoutAServiceEveryCommandCannotReachIt)
{
    for (const QString& command : {QString("status"), QString(" status"), QString("stop")}) {
        const Outcome outcome = AtService(command);
        EXPECT_EQ(outcome.status, 1) << command.toStdString();
        EXPECT_TRUE(outcome.err.startsWith("Cannot reach the Korvane service at " + Root() + "/service.sock: "))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.isEmpty());
    }
}

TEST_F(KorvaneTest, ServiceCommandsAgainstTheRealService)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());

    for (const QString& command : {QString("status"), QString("STATUS")}) {
        const Outcome status = AtService(command);
        ASSERT_EQ(status.status, 0) << status.err.toStdString();
        const QJsonObject health = QJsonDocument::fromJson(status.out.toUtf8()).object();
        EXPECT_TRUE(health.contains("configurationRevision")) << status.out.toStdString();
        EXPECT_TRUE(status.out.endsWith("}\n\n"));
    }
    const Outcome unknown = AtService(" status");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "Unknown service command ' status'; use status, config, apply, sign-in, sign-out or stop.\n");

    // A plain protocols file, spelled the way the drivers complete it.
    const QString plain = Write("plain.json", R"({
        "Broker": {"Type": "MQTT", "Icon": "qrc:/images/images/mqtt.png",
                   "CustomData": {"Ip": "127.0.0.1", "Port": 1, "Pass": "hunter2", "Timeout": 60000,
                                  "BufferWhileDisconnected": false, "BufferWhileDisconnectedSize": 500}}})");
    const Outcome first = AtService("apply", {"--file", plain});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(first.out.toUtf8())["outcome"], "applied");
    const Outcome again = AtService("apply", {"--file", plain});
    EXPECT_EQ(QJsonDocument::fromJson(again.out.toUtf8())["outcome"], "unchanged") << again.out.toStdString();

    const Outcome config = AtService("config");
    ASSERT_EQ(config.status, 0);
    EXPECT_TRUE(config.out.contains("\"Broker\""));
    EXPECT_FALSE(config.out.contains("hunter2")) << config.out.toStdString();

    const QString future = Write("future.json", R"({"schemaVersion": 2, "revision": 0, "protocols": {}})");
    const QString notJson = Write("broken.json", "{");
    struct Refusal {
        QStringList arguments;
        QString error;
    };
    const Refusal refusals[] = {
        {{}, "apply needs the configuration file: --file <path>\n"},
        {{"--file", dir.filePath("missing.json")}, "Cannot read " + dir.filePath("missing.json") + ": "},
        {{"--file", future}, future + " is not a Korvane configuration: unsupported configuration schema version 2\n"},
        {{"--file", notJson}, notJson + " is not a Korvane configuration: "},
    };
    for (const Refusal& refusal : refusals) {
        const Outcome outcome = AtService("apply", refusal.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.startsWith(refusal.error)) << outcome.err.toStdString();
    }

    const Outcome signIn = AtService("sign-in");
    EXPECT_EQ(signIn.status, 2);
    EXPECT_EQ(signIn.err, "an e-mail is required (--email) and no terminal is available to ask for it\n");

    const Outcome stop = AtService("stop");
    EXPECT_EQ(stop.status, 0) << stop.err.toStdString();
    EXPECT_TRUE(stop.out.isEmpty());
    EXPECT_TRUE(service.WaitForEnd());
}

TEST_F(KorvaneTest, AReaderMayNotStopTheService)
{
    ASSERT_TRUE(QDir().mkpath(Root() + "/config"));
    Write("root/config/access.json", R"({"readUids":[65534]})");
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());

    // nobody keeps its log files in a home of its own.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("nobody")));
    ::chmod(QFile::encodeName(dir.filePath("nobody")).constData(), 0777);
    environment.insert("HOME", dir.filePath("nobody"));
    const QStringList asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const Outcome stop = AtService("stop", {}, asNobody);
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, "The service refused the request: forbidden: requires the administrator role\n");
    EXPECT_EQ(AtService("status", {}, asNobody).status, 0);
    EXPECT_EQ(service.Process().state(), QProcess::Running);
}

TEST_F(KorvaneTest, ThePasswordTypedAtThePromptIsNotShown)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{SessionAnswer()}}}, nullptr));
    environment.insert("KORVANE_AUTH_BASE_URL", stub.BaseUrl());
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());

    // script gives korvane a pty as its terminal and copies what it shows.
    QProcess pty;
    pty.setProcessEnvironment(environment);
    pty.setProcessChannelMode(QProcess::MergedChannels);
    const QString command = QStringLiteral("%1 --service sign-in --service-endpoint %2")
                                .arg(KORVANE_PROGRAM, Root() + "/service.sock");
    pty.start("script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(pty.waitForStarted());
    QByteArray shown;
    const auto waitFor = [&](const QByteArray& text) {
        return TestSupport::WaitUntil([&] {
            shown += pty.readAll();
            return shown.contains(text);
        }, 10000);
    };
    ASSERT_TRUE(waitFor("Enter your e-mail:"));
    pty.write("user@example.com\n");
    ASSERT_TRUE(waitFor("Enter your password:"));
    pty.write("s3cr3t-typed\n");
    ASSERT_TRUE(waitFor("signedIn")) << shown.toStdString();
    pty.closeWriteChannel();
    pty.waitForFinished(10000);
    shown += pty.readAll();
    EXPECT_TRUE(shown.contains("user@example.com")) << "other prompts keep their echo";
    EXPECT_FALSE(shown.contains("s3cr3t-typed")) << shown.toStdString();
    EXPECT_EQ(pty.exitCode(), 0);
}

TEST_F(KorvaneTest, InProcessRunServesModbusUntilInterrupted)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{SessionAnswer()}}}, nullptr));
    environment.insert("KORVANE_AUTH_BASE_URL", stub.BaseUrl());
    const int port = FreePort();
    const QString file = Write("server.json", QStringLiteral(R"({
        "Panel": {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": %1, "id": 1, "Holdings": 20},
                  "Tags": [{"Name": "level", "CustomData": {"RegisterType": 4, "Address": 3}}]}})")
                                                  .arg(port)
                                                  .toUtf8());
    QProcess korvane;
    korvane.setProcessEnvironment(environment);
    korvane.start(KORVANE_PROGRAM, {"--mode", "cli", "--email", "user@example.com", "--password-stdin", "--file",
                                    file, "--service-endpoint", dir.filePath("none/service.sock")});
    ASSERT_TRUE(korvane.waitForStarted());
    korvane.write("secret\n");
    korvane.closeWriteChannel();

    QByteArray polled;
    const bool served = TestSupport::WaitUntil([&] {
        QProcess mbpoll;
        mbpoll.start("mbpoll", {"-1", "-m", "tcp", "-a", "1", "-0", "-t", "4", "-r", "3", "-p", QString::number(port),
                                "127.0.0.1"});
        mbpoll.waitForFinished(5000);
        polled = mbpoll.readAllStandardOutput();
        return mbpoll.exitCode() == 0 && polled.contains("[3]:");
    }, 15000);
    EXPECT_TRUE(served) << polled.toStdString() << korvane.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(korvane.processId()), SIGINT);
    ASSERT_TRUE(korvane.waitForFinished(30000));
    EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(korvane.exitCode(), 0) << korvane.readAllStandardError().toStdString();
}

TEST_F(KorvaneTest, InProcessRunRefusals)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password",
                       QJsonArray{SessionAnswer(), QJsonObject{{"status", 401},
                                                               {"json", QJsonObject{{"error", "invalid-email-password"}}}},
                                  SessionAnswer()}}}, nullptr));
    environment.insert("KORVANE_AUTH_BASE_URL", stub.BaseUrl());
    const QString empty = Write("array.json", "[]");
    const QStringList run{"--mode", "cli", "--email", "user@example.com", "--password", "secret", "--service-endpoint",
                          dir.filePath("none/service.sock")};

    const Outcome nothing = Korvane(run + QStringList{"--file", empty});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_TRUE(nothing.err.startsWith("warning: --password exposes the password")) << nothing.err.toStdString();
    EXPECT_TRUE(nothing.err.endsWith("No protocols were created from " + empty + "\n")) << nothing.err.toStdString();

    // The saved session of the first run is refreshed at the stub (no token
    // route: it fails), then the sign-in itself is refused.
    QFile::remove(dir.filePath("desktop.ini"));
    const Outcome refused = Korvane(run + QStringList{"--file", empty});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("Sign-in failed: ")) << refused.err.toStdString();

    const Outcome noFile = Korvane({"--mode", "cli", "--email", "u@x", "--password-stdin", "--service-endpoint",
                                    dir.filePath("none/service.sock")},
                                   "pw\n");
    EXPECT_EQ(noFile.status, 2);
    EXPECT_EQ(noFile.err, "a configuration file is required (--file)\n");

    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());
    const Outcome owned = Korvane({"--mode", "cli", "--file", empty, "--service-endpoint", Root() + "/service.sock"});
    EXPECT_EQ(owned.status, 3);
    EXPECT_EQ(owned.err, kOwnsConfiguration + "\n");
}
