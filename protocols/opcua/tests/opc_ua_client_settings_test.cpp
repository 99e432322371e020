// What the client derives from its settings before any server answers: the endpoint it picks from a
// server's list, the identity, application URI, session time-out and PKI folders it hands to the
// library, and the PKI folders it prepares on disk.
#include "opc_ua_client.h"
#include "opc_ua_endpoint_choice.h"
#include "opc_ua_test_support.h"

#include "log_capture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace OpcUaTest;
using Kind = ua::Client::Authentication::Kind;

class ClientProbe : public OpcUaClient {
public:
    using OpcUaClient::OpcUaClient;
    ua::Client* Object() const { return client.get(); }
    QMap<QString, QVariant> Settings() const { return protocolData.customData; }
};

ProtocolData Protocol(const QMap<QString, QVariant>& settings)
{
    ProtocolData data;
    data.name = QStringLiteral("line");
    data.customData = settings;
    return data;
}

// The application-local data folder of the test program lies below XDG_DATA_HOME.
class ClientSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        pkiDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/pki";
        LogCapture::Clear();
    }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    QTemporaryDir home;
    QString pkiDir;
};

ua::EndpointDescription Endpoint(const char* url, const char* policy, ua::MessageSecurityMode mode)
{
    ua::EndpointDescription endpoint;
    endpoint.endpointUrl = url;
    endpoint.securityPolicyUri = policy;
    endpoint.securityMode = mode;
    return endpoint;
}

TEST(EndpointChoice, FirstEndpointOfTheWantedPolicyNameAndExactMode)
{
    const QByteArray base = "http://opcfoundation.org/UA/SecurityPolicy#";
    const QList<ua::EndpointDescription> endpoints = {
        Endpoint("opc.tcp://a/", base + "None", ua::SecurityModeNone),
        Endpoint("opc.tcp://a/", base + "Basic256Sha256", ua::SecurityModeSign),
        Endpoint("opc.tcp://a/", base + "Basic256Sha256", ua::SecurityModeSignAndEncrypt),
        Endpoint("opc.tcp://b/", base + "Basic256Sha256", ua::SecurityModeSign),
        Endpoint("opc.tcp://a/", base + "Aes256_Sha256_RsaPss", ua::SecurityModeSignAndEncrypt),
        Endpoint("opc.tcp://a/", "Plain", ua::SecurityModeSign),
    };
    const struct {
        const char* policy;
        const char* mode;
        qsizetype chosen;
    } cases[] = {
        {"None", "None", 0},          {"None", "", 0},
        {"Basic256Sha256", "Sign", 1},  // the first of two matching endpoints
        {"Basic256Sha256", "SignAndEncrypt", 2},
        {"Aes256_Sha256_RsaPss", "SignAndEncrypt", 4},
        {"Plain", "Sign", 5},         // a URI without "#" is compared whole
        {"Basic256Sha256", "sign", -1}, {"none", "None", -1},
        {"Aes256_Sha256_RsaPss", "Sign", -1}, {"Sha256", "Sign", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpcUaEndpointChoice::Choose(endpoints, c.policy, c.mode), c.chosen) << c.policy << " / " << c.mode;
}

TEST_F(ClientSettings, DefaultsFillOnlyMissingKeys)
{
    const ClientProbe fresh(Protocol({}), nullptr);
    EXPECT_EQ(fresh.Settings().value("SecurityPolicy"), "None");
    EXPECT_EQ(fresh.Settings().value("SecurityMode"), "None");
    EXPECT_EQ(fresh.Settings().value("AuthType"), "Anonymous");
    EXPECT_EQ(fresh.Settings().value("Timeout").toInt(), 60000);
    const ClientProbe configured(
        Protocol({{"SecurityPolicy", "Basic256Sha256"}, {"SecurityMode", "Sign"}, {"AuthType", "Certificate"}}),
        nullptr);
    EXPECT_EQ(configured.Settings().value("SecurityPolicy"), "Basic256Sha256");
    EXPECT_EQ(configured.Settings().value("SecurityMode"), "Sign");
    EXPECT_EQ(configured.Settings().value("AuthType"), "Certificate");
}

// Each row is one connect attempt against a port where nothing listens.
TEST_F(ClientSettings, IdentityApplicationUriAndPkiFollowTheAuthType)
{
    const QString url = Url(FreePort());
    const ua::Client::Settings libraryDefaults;
    const QString defaultUri = libraryDefaults.applicationUri;
    const QString lineUri = QStringLiteral("urn:%1:Korvane:press-4").arg(url);
    const QString trust = home.filePath("own-trust");
    const struct Row {
        const char* name;
        QMap<QString, QVariant> settings;
        Kind kind;
        QString applicationUri;
        double sessionTimeoutMs;
        bool pkiHanded;
        bool issuerFoldersMade;
    } rows[] = {
        {"anonymous", {{"AuthType", "Anonymous"}, {"Uri", "press-4"}, {"Timeout", 5000}},
         Kind::Anonymous, defaultUri, libraryDefaults.sessionTimeoutMs, false, false},
        {"anonymous in lower case", {{"AuthType", "anonymous"}, {"Uri", "press-4"}},
         Kind::Anonymous, defaultUri, libraryDefaults.sessionTimeoutMs, false, false},
        {"user name spelled otherwise", {{"AuthType", "username & password"}, {"User", "op"}, {"Pass", "pw-1"}},
         Kind::Anonymous, defaultUri, libraryDefaults.sessionTimeoutMs, false, false},
        {"user name", {{"AuthType", "Username & Password"}, {"User", "op"}, {"Pass", "pw-2"}, {"Uri", "press-4"},
                       {"Timeout", 5000}, {"TrustListDir", trust}},
         Kind::UserName, lineUri, 5000, false, true},
        {"certificate", {{"AuthType", "Certificate"}, {"Uri", "press-4"}, {"CertificatePath", "/etc/line/cert.der"},
                         {"KeyPath", "/etc/line/key.pem"}, {"TrustListDir", trust}},
         Kind::Certificate, lineUri, 60000, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(pkiDir).removeRecursively();
        QMap<QString, QVariant> settings = row.settings;
        settings.insert("Ip", url);
        ClientProbe probe(Protocol(settings), nullptr);
        probe.Connect();
        ASSERT_TRUE(probe.Object());
        ua::Client& client = *probe.Object();
        EXPECT_EQ(client.authentication().kind, row.kind);
        EXPECT_EQ(client.settings().applicationUri, row.applicationUri);
        EXPECT_EQ(client.settings().sessionTimeoutMs, row.sessionTimeoutMs);
        if (row.kind == Kind::UserName) {
            EXPECT_EQ(client.authentication().userName, "op");
            EXPECT_EQ(client.authentication().password, "pw-2");
        }
        const ua::Client::Pki& pki = client.pkiConfiguration();
        if (row.pkiHanded) {
            EXPECT_EQ(pki.certificateFile, "/etc/line/cert.der");
            EXPECT_EQ(pki.privateKeyFile, "/etc/line/key.pem");
            EXPECT_EQ(pki.trustListDir, trust);
            EXPECT_EQ(pki.revocationListDir, pkiDir + "/trusted/crl");
            EXPECT_EQ(pki.issuerListDir, pkiDir + "/issuers/certs");
            EXPECT_EQ(pki.issuerRevocationListDir, pkiDir + "/issuers/crl");
        } else {
            EXPECT_TRUE(pki.certificateFile.isEmpty() && pki.trustListDir.isEmpty() && pki.issuerListDir.isEmpty());
        }
        EXPECT_EQ(QFileInfo::exists(pkiDir), row.issuerFoldersMade);
        EXPECT_EQ(QFileInfo(pkiDir + "/issuers/certs").isDir(), row.issuerFoldersMade);
        EXPECT_EQ(QFileInfo(pkiDir + "/issuers/crl").isDir(), row.issuerFoldersMade);
        EXPECT_FALSE(QFileInfo::exists(pkiDir + "/trusted"));  // made by whoever fills it
        EXPECT_FALSE(QFileInfo::exists(trust));
        EXPECT_TRUE(WaitForError("Failed to fetch endpoints (OPC UA endpoint request failed)"));
        probe.Disconnect();
        LogCapture::Clear();
    }
    for (const QString& line : LogCapture::Errors() + LogCapture::Warnings())
        EXPECT_FALSE(line.contains("pw-")) << line.toStdString();
}

TEST_F(ClientSettings, PkiFolderThatCannotBeMadeEndsTheAttemptWithoutEndingTheProcess)
{
    static QStringList critical;
    critical.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&,
                                                                const QString& message) {
        if (type == QtCriticalMsg)
            critical << message;
    });
    // A file where the data folder should be: no folder can be made below it.
    QFile blocker(home.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", blocker.fileName().toUtf8());
    const QString blockedPki = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/pki";

    ClientProbe probe(Protocol({{"Ip", Url(FreePort())}, {"AuthType", "Username & Password"}}), nullptr);
    probe.Connect();
    TestSupport::Spin(300);
    qInstallMessageHandler(previous);
    EXPECT_EQ(critical, QStringList{QStringLiteral("Could not set up directory %1!").arg(blockedPki)});
    EXPECT_EQ(LogCapture::CountErrorsContaining("Failed to fetch endpoints"), 0);  // no endpoint request went out
}

TEST_F(ClientSettings, ExistingPkiFolderIsUsedAsItIs)
{
    ASSERT_TRUE(QDir().mkpath(pkiDir + "/trusted/certs"));
    QFile own(pkiDir + "/trusted/certs/server.der");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly) && own.write("x") == 1);
    own.close();
    ClientProbe probe(Protocol({{"Ip", Url(FreePort())}, {"AuthType", "Certificate"}}), nullptr);
    probe.Connect();
    EXPECT_EQ(QDir(pkiDir + "/trusted/certs").entryList(QDir::Files), QStringList{"server.der"});
    EXPECT_EQ(probe.Object()->pkiConfiguration().trustListDir, pkiDir + "/trusted/certs");
    probe.Disconnect();
}

}  // namespace
