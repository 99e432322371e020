// An operator's journey with the real korvane_service and korvane: apply,
// apply again, config, apply what config printed, a real change, and what
// the service refuses because it could not answer it back.
#include "korvane_processes.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace KorvaneProcesses;

namespace {

int FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool Listening(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

// A Modbus TCP Server and an MQTT client, written the way a person writes
// them: none of the settings the drivers fill in.
QByteArray Minimal(int serverPort, int brokerPort)
{
    return QStringLiteral(R"({"Server": {"Type": "Modbus TCP Server", "CustomData": {"Ip": "127.0.0.1", "Port": %1}},
                              "Client": {"Type": "MQTT", "CustomData": {"Ip": "127.0.0.1", "Port": %2, "Pass": "hunter2"}}})")
        .arg(serverPort)
        .arg(brokerPort)
        .toUtf8();
}

class ApplyJourney : public ::testing::Test {
protected:
    void SetUp() override { environment.insert("HOME", dir.path()); }

    QString Root() const { return dir.filePath("root"); }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    Outcome AtService(const QString& command, const QStringList& more = {})
    {
        return RunKorvane(QStringList{"--service", command, "--service-endpoint", Root() + "/service.sock"} + more, {},
                          environment);
    }
    // The answer of an apply as "outcome revision", or the refusal.
    QString Apply(const QString& path)
    {
        const Outcome outcome = AtService("apply", {"--file", path});
        if (outcome.status != 0)
            return outcome.err.trimmed();
        const QJsonObject answer = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
        return QStringLiteral("%1 %2").arg(answer.value("outcome").toString()).arg(answer.value("revision").toInt());
    }
    QJsonObject SavedDocument() const
    {
        QFile file(Root() + "/config/configuration.json");
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

}  // namespace

TEST_F(ApplyJourney, AnUnchangedApplyTouchesNothingAndAChangeComesBackRunning)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());

    // Nothing applied over nothing: no file, no revision.
    EXPECT_EQ(Apply(Write("empty.json", "{}")), "unchanged 0");
    EXPECT_FALSE(QFileInfo::exists(Root() + "/config/configuration.json"));

    const int serverPort = FreePort();
    const QString minimal = Write("minimal.json", Minimal(serverPort, FreePort()));
    EXPECT_EQ(Apply(minimal), "applied 1");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Listening(serverPort); }, 5000));

    // A master's connection lives through applies that change nothing.
    QTcpSocket master;
    master.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(serverPort));
    ASSERT_TRUE(master.waitForConnected(1000));
    const QDateTime written = QFileInfo(Root() + "/config/configuration.json").lastModified();
    EXPECT_EQ(Apply(minimal), "unchanged 1");

    const Outcome config = AtService("config");
    ASSERT_EQ(config.status, 0) << config.err.toStdString();
    EXPECT_FALSE(config.out.contains("hunter2"));
    const QJsonObject printed = QJsonDocument::fromJson(config.out.toUtf8()).object();
    EXPECT_EQ(printed.value("schemaVersion"), 1);
    EXPECT_EQ(printed.value("revision"), 1);
    // When the file was saved, as the file says.
    EXPECT_FALSE(printed.value("savedAt").toString().isEmpty());
    EXPECT_EQ(printed.value("savedAt"), SavedDocument().value("savedAt"));
    EXPECT_EQ(printed.value("protocols"), SavedDocument().value("protocols"));
    // What config printed, and the defaults spelled out, are the same configuration.
    EXPECT_EQ(Apply(Write("printed.json", config.out.toUtf8())), "unchanged 1");

    TestSupport::Spin(200);
    EXPECT_EQ(master.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(QFileInfo(Root() + "/config/configuration.json").lastModified(), written);
    EXPECT_EQ(SavedDocument().value("revision"), 1);

    // A real change moves the revision by one and ends with the server
    // listening on its new port, as a start with that file would.
    const int movedPort = FreePort();
    EXPECT_EQ(Apply(Write("moved.json", Minimal(movedPort, FreePort()))), "applied 2");
    EXPECT_EQ(SavedDocument().value("revision"), 2);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Listening(movedPort); }, 5000));
    EXPECT_FALSE(Listening(serverPort));
}

TEST_F(ApplyJourney, WhatCouldNotBeReadBackIsRefusedAndNothingChanges)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());
    const QString small = Write("small.json", Minimal(FreePort(), FreePort()));
    ASSERT_EQ(Apply(small), "applied 1");

    // Small entries in the file, large once the drivers' settings are in:
    // more than one answer of the service could carry back.
    QJsonObject many;
    for (int n = 0; n < 20000; ++n)
        many.insert(QStringLiteral("S%1").arg(n), QJsonObject{{"Type", "Serial"}, {"Id", QString::number(n)},
                                                              {"CustomData", QJsonObject{{"Port", "/dev/ttyS9"}}}});
    const QString refusal = Apply(Write("many.json", QJsonDocument(many).toJson(QJsonDocument::Compact)));
    EXPECT_TRUE(refusal.startsWith("The service refused the request: rejected: the configuration would be "))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.endsWith(" bytes; the service answers at most 4194304")) << refusal.toStdString();

    EXPECT_EQ(SavedDocument().value("revision"), 1);
    EXPECT_EQ(Apply(small), "unchanged 1");
}

TEST_F(ApplyJourney, BadFilesAreRefusedWithTheReasonAndChangeNothing)
{
    Service service(Root(), environment);
    ASSERT_TRUE(service.Start());
    const QString small = Write("small.json", Minimal(FreePort(), FreePort()));
    ASSERT_EQ(Apply(small), "applied 1");

    const QString notConfiguration = " is not a Korvane configuration: ";
    const QString refused = "The service refused the request: rejected: ";
    const struct {
        const char* file;
        QByteArray text;
        QString answer;  // after the file's path for the command line's own refusals
    } cases[] = {
        {"type.json", R"({"A": {"Type": "Teleporter"}})", refused + "protocol 'A' has unsupported type 'Teleporter'"},
        {"twice.json", R"({"A": {"Type": "Serial"}, "B": {}, "A": {"Type": "Serial"}})",
         notConfiguration + "protocol 'A' is named more than once"},
        {"twice_versioned.json",
         R"({"schemaVersion": 1, "revision": 3, "protocols": {"A": {"Type": "Serial"}, "A\u0020": {}, "A": {}}})",
         notConfiguration + "protocol 'A' is named more than once"},
        {"port.json", R"({"A": {"Type": "MQTT", "CustomData": {"Port": 0}}})",
         refused + "setting 'Port' of protocol 'A' is refused: Enter a whole number from 1 to 65535."},
        {"list.json", R"({"A": {"Type": "Modbus TCP Server", "CustomData": {"Ip": ["127.0.0.1"]}}})",
         refused + "setting 'Ip' of protocol 'A' is refused: Enter a single value, not a list or an object."},
        {"null_port.json", R"({"A": {"Type": "Modbus TCP Server", "CustomData": {"Port": null}}})",
         refused + "setting 'Port' of protocol 'A' is refused: Enter a whole number from 1 to 65535."},
        {"list_port.json", R"({"A": {"Type": "Modbus TCP Server", "CustomData": {"Port": [1502]}}})",
         refused + "setting 'Port' of protocol 'A' is refused: Enter a whole number from 1 to 65535."},
        {"report.json", R"({"A": {"Type": "SQL Database", "CustomData": {"Ip": "h", "Database": "d",
                           "AiReportEmailSmtpPort": 65536}}})",
         refused + "report setting 'AiReportEmailSmtpPort' of protocol 'A' must be a whole number from 1 to 65535"},
        {"link.json", R"({"A": {"Type": "Serial", "CustomData": {"Port": "/dev/ttyS9"}, "Tags": [{"Name": "t",
                           "Links": [{"DestinationProtocol": "Gone", "DestinationTag": "u"}]}]}})",
         refused + "the link of tag 't' of protocol 'A' to tag 'u' of protocol 'Gone' is refused: "
                   "there is no protocol 'Gone'"},
        {"script.json", R"({"A": {"Type": "Serial", "CustomData": {"Port": "/dev/ttyS9"}, "Tags": [{"Name": "t", "CustomData": {"ScriptConfig":
                           {"ScriptName": "s", "ScriptCommand": "/bin/sh", "ScriptPath": "/nonexistent/s.sh"}}}]}})",
         refused + "protocol 'A', tag 't': the script /nonexistent/s.sh does not exist"},
    };
    for (const auto& c : cases) {
        const QString path = Write(c.file, c.text);
        const QString answer = Apply(path);
        EXPECT_EQ(answer, c.answer.startsWith(refused) ? c.answer : path + c.answer) << c.file;
    }
    EXPECT_EQ(SavedDocument().value("revision"), 1);
    EXPECT_EQ(Apply(small), "unchanged 1");
}

// Settings of another JSON type than their form writes, which the form
// still takes, read the same live, in the file and after a restart (what
// the forms refuse is tested over every type's form in the service's own
// tests).
TEST_F(ApplyJourney, WrongTypesReadTheSameLiveOnDiskAndAfterARestart)
{
    auto service = std::make_unique<Service>(Root(), environment);
    ASSERT_TRUE(service->Start());
    const QString odd = Write("odd.json", R"({
        "Client": {"Type": "MQTT", "CustomData": {"Ip": true, "BufferWhileDisconnected": "yes"}},
        "Other": {"Type": "MQTT", "CustomData": {"Ip": " 127.0.0.1 ", "Port": "1884", "Timeout": "soon"}},
        "Server": {"Type": "Modbus TCP Server", "CustomData": {"Ip": 7, "Port": 1502.0}}})");
    ASSERT_EQ(Apply(odd), "applied 1");
    const auto printed = [&] {
        return QJsonDocument::fromJson(AtService("config").out.toUtf8()).object().value("protocols").toObject();
    };
    const QJsonObject live = printed();
    EXPECT_EQ(live.value("Client")["CustomData"]["Port"], "1883");
    EXPECT_EQ(live, SavedDocument().value("protocols"));

    service.reset();
    service = std::make_unique<Service>(Root(), environment);
    ASSERT_TRUE(service->Start());
    EXPECT_EQ(printed(), live);
    EXPECT_EQ(Apply(odd), "unchanged 1");
}
