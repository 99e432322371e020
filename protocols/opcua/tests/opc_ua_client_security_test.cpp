// The client's identities and secured channels against node-opcua: a user name on a None channel, a
// wrong password retried, certificates over Basic256Sha256 Sign and Aes256_Sha256_RsaPss
// SignAndEncrypt, and a server whose certificate is not trusted.
#include "opc_ua_test_support.h"

#include "log_capture.h"
#include "log_file_wait.h"
#include "test_pki.h"
#include "test_support.h"
#include "ua_client.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace OpcUaTest;

const QMap<QString, QString> kTags = {{"double", "ns=1;s=Double"}, {"label", "ns=1;s=String"}};

class ClientSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        if (!uastack_test::opensslAvailable())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        LogCapture::Clear();
        port = FreePort();
    }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // node-opcua with its secured endpoints and a user; its certificate store trusts our client's
    // certificate when there is one.
    bool StartServer()
    {
        QDir().mkpath(Path("peer/trusted/certs"));
        QFile::copy(Path("client.pem"), Path("peer/trusted/certs/client.pem"));
        server = std::make_unique<PeerServer>(
            port, QJsonObject{{"pki", Path("peer")}, {"secure", true}, {"user", QJsonArray{"operator", "s3cret pass"}}});
        return server->Start();
    }

    // The server's certificate in our trust list folder.
    bool TrustServer()
    {
        ua::Client discovery;
        QByteArray certificate;
        QObject::connect(&discovery, &ua::Client::endpointsRequestFinished,
                         [&](const QList<ua::EndpointDescription>& list, ua::StatusCode, const QString&) {
                             certificate = list.value(0).serverCertificate;
                         });
        discovery.requestEndpoints(Url(port));
        QDir().mkpath(Path("trust"));
        QFile file(Path("trust/server.der"));
        return TestSupport::WaitUntil([&] { return !certificate.isEmpty(); }) && file.open(QIODevice::WriteOnly) &&
               file.write(certificate) == certificate.size();
    }

    QMap<QString, QVariant> CertificateSettings(const QString& policy, const QString& mode, bool der) const
    {
        return {{"Ip", Url(port)},  {"Uri", "line-7"},      {"AuthType", "Certificate"},
                {"SecurityPolicy", policy}, {"SecurityMode", mode},
                {"CertificatePath", Path(der ? "client.der" : "client.pem")},
                {"KeyPath", Path(der ? "client.key.der" : "client.key.pem")},
                {"TrustListDir", Path("trust")}};
    }

    QTemporaryDir dir;
    quint16 port = 0;
    std::unique_ptr<PeerServer> server;
};

TEST_F(ClientSecurity, UserNameOnANoneChannelAndAWrongPasswordRetried)
{
    ASSERT_TRUE(StartServer()) << server->Lines().join('\n').toStdString();
    {
        Driver driver(ProtocolType::OpcUaClient, "line",
                      {{"Ip", Url(port)}, {"Uri", "line-7"}, {"AuthType", "Username & Password"},
                       {"User", "operator"}, {"Pass", "s3cret pass"}},
                      kTags);
        driver->Connect();
        ASSERT_TRUE(driver.WaitForStatus("Connected")) << LogCapture::Errors().join('\n').toStdString();
        const std::optional<QJsonObject> session = server->WaitFor({{"session", true}});
        ASSERT_TRUE(session);
        EXPECT_EQ(session->value("token"), "UserNameIdentityToken");
        EXPECT_EQ(session->value("user"), "operator");
        EXPECT_EQ(session->value("applicationUri"), QStringLiteral("urn:%1:Korvane:line-7").arg(Url(port)));
        EXPECT_TRUE(driver.WaitForValue("double", "2.25"));
    }

    Driver refused(ProtocolType::OpcUaClient, "line",
                   {{"Ip", Url(port)}, {"AuthType", "Username & Password"}, {"User", "operator"},
                    {"Pass", "not the password"}},
                   kTags);
    refused->Connect();
    EXPECT_TRUE(WaitForError("line: OPC UA connection error (Bad", 2, 15000));
    EXPECT_FALSE(refused.statuses.contains("Connected"));
    for (const QString& line : LogCapture::Errors() + LogCapture::Warnings())
        EXPECT_FALSE(line.contains("s3cret") || line.contains("not the password")) << line.toStdString();
}

TEST_F(ClientSecurity, CertificateIdentityOverSignedAndEncryptedChannels)
{
    QString log;
    const QString uri = QStringLiteral("urn:%1:Korvane:line-7").arg(Url(port));
    ASSERT_TRUE(uastack_test::makeClientCertificate(dir.path(), uri, &log)) << log.toStdString();
    ASSERT_TRUE(StartServer()) << server->Lines().join('\n').toStdString();
    ASSERT_TRUE(TrustServer());
    const struct {
        const char* policy;
        const char* mode;
        bool der;
        const char* value;
    } cases[] = {
        {"Basic256Sha256", "Sign", false, "6.5"},
        {"Aes256_Sha256_RsaPss", "SignAndEncrypt", true, "-7.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        Driver driver(ProtocolType::OpcUaClient, "line", CertificateSettings(c.policy, c.mode, c.der), kTags);
        driver->Connect();
        ASSERT_TRUE(driver.WaitForStatus("Connected")) << LogCapture::Errors().join('\n').toStdString();
        const std::optional<QJsonObject> session = server->WaitFor({{"session", true}});
        ASSERT_TRUE(session);
        EXPECT_EQ(session->value("token"), "X509IdentityToken");
        EXPECT_TRUE(session->value("policy").toString().endsWith(QStringLiteral("#") + c.policy));
        ASSERT_TRUE(driver.Publish("double", c.value));
        EXPECT_TRUE(driver.WaitForValue("double", c.value));
    }
}

TEST_F(ClientSecurity, ServerWhoseCertificateIsNotTrustedIsRefused)
{
    QString log;
    ASSERT_TRUE(uastack_test::makeClientCertificate(
        dir.path(), QStringLiteral("urn:%1:Korvane:line-7").arg(Url(port)), &log)) << log.toStdString();
    ASSERT_TRUE(StartServer()) << server->Lines().join('\n').toStdString();
    QDir().mkpath(Path("trust"));  // empty: node-opcua's own certificate is unknown to us
    Driver driver(ProtocolType::OpcUaClient, "line",
                  CertificateSettings("Basic256Sha256", "SignAndEncrypt", false), kTags);
    driver->Connect();
    EXPECT_TRUE(WaitForError("line: OPC UA connection error (BadCertificateUntrusted)", 2, 15000));
    EXPECT_TRUE(LogFiles::WaitForLine({"OPC UA connection error", "code=2149187584"}));
    EXPECT_FALSE(driver.statuses.contains("Connected"));
    EXPECT_TRUE(server->LinesWith("session").isEmpty());
}

}  // namespace
