// The korvane program as users run it: its options, the service commands
// against a real korvane_service, the password prompt through a pty, and the
// in-process run against the account stub with mbpoll as the Modbus master.
#include "account_stub.h"  // the account service played on loopback
#include "korvane_processes.h"
#include "plain_socket.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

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

    // The prefix that runs korvane as nobody, with an empty home of its own
    // where log folders would show.
    QStringList AsNobody()
    {
        QDir().mkpath(dir.filePath("nobody"));
        ::chmod(QFile::encodeName(dir.filePath("nobody")).constData(), 0777);
        environment.insert("HOME", dir.filePath("nobody"));
        return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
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

TEST_F(KorvaneTest, WithoutAServiceEveryCommandSaysNoneListens)
{
    for (const QString& command : {QString("status"), QString(" status"), QString("stop")}) {
        const Outcome outcome = AtService(command);
        EXPECT_EQ(outcome.status, 1) << command.toStdString();
        EXPECT_EQ(outcome.err.toStdString(), "No Korvane service is listening at " + Root().toStdString() + "/service.sock\n");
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
        {{"--file", notJson}, notJson + ":1:2: unterminated object\n"},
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

    const QStringList asNobody = AsNobody();
    const Outcome stop = AtService("stop", {}, asNobody);
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, "The service refused the request: forbidden: requires the administrator role\n");
    EXPECT_EQ(AtService("status", {}, asNobody).status, 0);
    EXPECT_EQ(service.Process().state(), QProcess::Running);
    // A service command logs nowhere, so it makes no log folders either.
    EXPECT_TRUE(QDir(dir.filePath("nobody")).isEmpty());
}

TEST_F(KorvaneTest, AUserWithoutARoleIsToldSoAndLogsNothing)
{
    ASSERT_TRUE(QDir().mkpath(Root() + "/config"));
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());

    const QStringList asNobody = AsNobody();
    for (const QString& command : {QString("status"), QString("stop")}) {
        const Outcome refused = AtService(command, {}, asNobody);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "The Korvane service at " + Root() +
                                   "/service.sock closed the connection without answering; this user (uid 65534) "
                                   "may have no role in the service's access.json\n");
        EXPECT_TRUE(refused.out.isEmpty());
    }
    EXPECT_TRUE(QDir(dir.filePath("nobody")).isEmpty());
    EXPECT_EQ(service.Process().state(), QProcess::Running);
}

TEST_F(KorvaneTest, RelativePathsHoldAgainstTheWorkingDirectory)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());
    Write("plain.json", R"({"Panel": {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": 1}}})");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("other")));
    // QLocalSocket would look for a relative name under the temporary
    // directory: an empty one of the test's own shows that nothing went there.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("tmp")));
    environment.insert("TMPDIR", dir.filePath("tmp"));

    const QString fromRootFolder = dir.path().mid(1);
    struct Case {
        QString workingDirectory;
        QString endpoint;
        QString file;
    };
    const Case cases[] = {
        {dir.path(), "root/service.sock", "plain.json"},
        {dir.filePath("other"), "../root/service.sock", "./../plain.json"},
        {"/", fromRootFolder + "/root/service.sock", fromRootFolder + "/plain.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workingDirectory.toStdString());
        const QStringList at{"--service-endpoint", c.endpoint};
        const Outcome status = RunKorvane(QStringList{"--service", "status"} + at, {}, environment, {}, c.workingDirectory);
        EXPECT_EQ(status.status, 0) << status.err.toStdString();
        const Outcome apply =
            RunKorvane(QStringList{"--service", "apply", "--file", c.file} + at, {}, environment, {}, c.workingDirectory);
        EXPECT_EQ(apply.status, 0) << apply.err.toStdString();
    }
    EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());
}

TEST_F(KorvaneTest, WhereNoServiceListensTheCommandSaysSo)
{
    // An empty home: a command that fails this way logs nowhere either.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("home")));
    environment.insert("HOME", dir.filePath("home"));
    Write("plain", "not a socket");
    ASSERT_TRUE(PlainSocket::LeaveStale(dir.filePath("stale.sock")));
    const QString tooLong = dir.filePath(QString(120, 'a') + "/service.sock");

    const auto noService = [](const QString& endpoint) {
        return "No Korvane service is listening at " + endpoint + "\n";
    };
    const std::pair<QString, QString> cases[] = {
        {dir.filePath("missing.sock"), noService(dir.filePath("missing.sock"))},
        {dir.filePath("no-folder/service.sock"), noService(dir.filePath("no-folder/service.sock"))},
        {dir.filePath("plain"), noService(dir.filePath("plain"))},
        {dir.filePath("plain/service.sock"), noService(dir.filePath("plain/service.sock"))},
        {dir.filePath("stale.sock"), noService(dir.filePath("stale.sock"))},
        {tooLong, QStringLiteral("Cannot reach the Korvane service at %1: the socket path is %2 bytes long; a local "
                                 "socket path holds at most 107 bytes\n")
                      .arg(tooLong)
                      .arg(QFile::encodeName(tooLong).size())},
    };
    for (const auto& [endpoint, message] : cases) {
        const Outcome outcome = Korvane({"--service", "status", "--service-endpoint", endpoint});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.toStdString(), message.toStdString());
    }
    const QString machineEndpoint = "/run/korvane/service.sock";
    if (!QFileInfo::exists(machineEndpoint)) {
        const Outcome machine = Korvane({"--service", "status"});
        EXPECT_EQ(machine.status, 1);
        EXPECT_EQ(machine.err, "No Korvane service is listening at " + machineEndpoint +
                                   "; the service is not running or not installed\n");
    }
    EXPECT_TRUE(QDir(dir.filePath("home")).isEmpty());
}

TEST_F(KorvaneTest, ApplyRefusesAFileItCannotSendAndChangesNothing)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());
    const QString malformed = Write("p.json", "{\n  \"A\": {\"Type\": \"x\"},\n  \"B\": {\"Type\": 1},}\n");
    const QString empty = Write("empty.json", "");
    const QString blank = Write("blank.json", " \n\t\n");
    const QString binary = Write("binary.json", QByteArray("\x7f\x45\x4c\x46\x00\x01", 6));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder.json")));
    const QString fifo = dir.filePath("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // Sizes without content: the size alone refuses them, before a read.
    const QString justAbove = Write("above.json", "");
    ASSERT_TRUE(QFile::resize(justAbove, 4194305));
    const QString huge = Write("huge.json", "");
    ASSERT_TRUE(QFile::resize(huge, 50 * 1024 * 1024));

    const std::pair<QString, QString> cases[] = {
        {malformed, malformed + ":3:21: object is missing after a comma"},
        {empty, empty + " is empty"},
        {blank, blank + " is empty"},
        {binary, binary + ":1:2: illegal value"},
        {dir.filePath("folder.json"), "Cannot read " + dir.filePath("folder.json") + ": Is a directory"},
        {fifo, "Cannot read " + fifo + ": not a regular file"},
        {justAbove, justAbove + " is 4194305 bytes; the service accepts at most 4194304"},
        {huge, huge + " is 52428800 bytes; the service accepts at most 4194304"},
    };
    for (const auto& [file, message] : cases) {
        const Outcome outcome = AtService("apply", {"--file", file});
        EXPECT_EQ(outcome.status, 2) << file.toStdString();
        EXPECT_EQ(outcome.err, message + "\n");
    }
    const Outcome status = AtService("status");
    EXPECT_EQ(QJsonDocument::fromJson(status.out.toUtf8())["configurationRevision"], 0) << status.out.toStdString();
    EXPECT_FALSE(QFile::exists(Root() + "/config/configuration.json"));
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

TEST_F(KorvaneTest, InProcessRunSaysWhyAFileGaveNoProtocol)
{
    AuthTest::AccountStub stub;
    ASSERT_TRUE(stub.Start({{"POST /signin/email-password", QJsonArray{SessionAnswer()}}}, nullptr));
    const QString fifo = dir.filePath("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString malformed = Write("p.json", "{\"A\": {},}");
    const QStringList run{"--mode", "cli", "--email", "user@example.com", "--password-stdin", "--service-endpoint",
                          dir.filePath("none/service.sock")};

    const std::pair<QString, QString> cases[] = {
        {fifo, "Cannot read " + fifo + ": not a regular file"},
        {malformed, malformed + ":1:11: object is missing after a comma"},
    };
    for (const auto& [file, reason] : cases) {
        environment.insert("KORVANE_AUTH_BASE_URL", stub.BaseUrl());
        QFile::remove(dir.filePath("desktop.ini"));
        const Outcome outcome = Korvane(run + QStringList{"--file", file}, "secret\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.endsWith(reason + "\nNo protocols were created from " + file + "\n"))
            << outcome.err.toStdString();
    }

    environment.insert("KORVANE_AUTH_BASE_URL", "https://account.invalid");
    QFile::remove(dir.filePath("desktop.ini"));
    const Outcome unresolved = Korvane(run + QStringList{"--file", malformed}, "secret\n");
    EXPECT_EQ(unresolved.status, 1);
    EXPECT_TRUE(
        unresolved.err.endsWith("Sign-in failed: Cannot resolve the account service's address account.invalid\n"))
        << unresolved.err.toStdString();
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
