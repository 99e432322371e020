// Our client's secured channels, server certificate checks and user tokens against the node-opcua server,
// with certificates the tests make with the openssl command.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include "node_peer.h"
#include "test_pki.h"
#include "ua_client.h"
#include "ua_client_node.h"
#include "wait_until.h"

using namespace ua;
using namespace uastack_test;

namespace {

const QString k_application_uri = QStringLiteral("urn:127.0.0.1:Korvane:test");
const QString k_server_uri = QStringLiteral("urn:127.0.0.1:peer");
constexpr const char *k_policy_prefix = "http://opcfoundation.org/UA/SecurityPolicy#";

uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class NpmSecurity : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MissingNpmPeers(), "");
        if (!opensslAvailable())
            GTEST_SKIP() << "openssl is not installed";
        QString log;
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(makeClientCertificate(m_dir.path(), k_application_uri, &log)) << log.toStdString();
        QDir(m_dir.path()).mkpath("trusted");
        QDir(m_dir.path()).mkpath("crl");
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Starts node-opcua with the options; its own certificate folders accept only our client certificate.
    QString startPeer(QJsonObject options)
    {
        const QString peer_pki = path(QStringLiteral("peer%1").arg(++m_peers));
        QDir().mkpath(peer_pki + "/trusted/certs");
        QFile::copy(path("client.pem"), peer_pki + "/trusted/certs/client.pem");
        options["pki"] = peer_pki;
        const uint16_t port = freePort();
        const QString json = QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
        m_peer = std::make_unique<NodePeer>("peer_server.js", QStringList{QString::number(port), json});
        const auto ready = m_peer->waitFor(
            [](const QJsonObject &o) { return o.contains("ready") || o.contains("error"); }, 60000);
        EXPECT_TRUE(ready && ready->contains("ready")) << m_peer->output().toStdString();
        return QStringLiteral("opc.tcp://127.0.0.1:%1/").arg(port);
    }

    Client::Pki pki(bool der = false) const
    {
        Client::Pki p;
        p.certificateFile = path(der ? "client.der" : "client.pem");
        p.privateKeyFile = path(der ? "client.key.der" : "client.key.pem");
        p.trustListDir = path("trusted");
        p.revocationListDir = path("crl");
        p.issuerListDir = path("issuers");
        p.issuerRevocationListDir = path("issuers-crl");
        return p;
    }

    void trust(const QByteArray &certificate, const QString &name)
    {
        QFile file(path("trusted/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(certificate);
    }

    static QList<EndpointDescription> endpoints(Client &client, const QString &url)
    {
        QList<EndpointDescription> result;
        bool done = false;
        const auto connection = QObject::connect(
            &client, &Client::endpointsRequestFinished,
            [&](const QList<EndpointDescription> &list, StatusCode, const QString &) { result = list, done = true; });
        client.requestEndpoints(url);
        waitUntil([&] { return done; }, 10000);
        QObject::disconnect(connection);
        return result;
    }

    static EndpointDescription endpoint(const QList<EndpointDescription> &list, const QString &policy, int mode)
    {
        for (const EndpointDescription &e : list)
            if (e.securityPolicyUri == QByteArray(k_policy_prefix) + policy.toUtf8() && e.securityMode == mode)
                return e;
        ADD_FAILURE() << "no endpoint " << policy.toStdString() << " mode " << mode;
        return {};
    }

    // Good once connected; otherwise the status of connectError, which must be followed by disconnected.
    static StatusCode connectTo(Client &client, const EndpointDescription &e)
    {
        std::optional<StatusCode> error;
        bool disconnected = false;
        const auto on_error = QObject::connect(&client, &Client::connectError, [&](StatusCode s) { error = s; });
        const auto on_lost = QObject::connect(&client, &Client::disconnected, [&] { disconnected = true; });
        client.connectToEndpoint(e);
        waitUntil([&] { return client.state() == Client::State::Connected || disconnected; }, 15000);
        QObject::disconnect(on_error);
        QObject::disconnect(on_lost);
        if (client.state() == Client::State::Connected)
            return Status::Good;
        EXPECT_TRUE(disconnected);
        return error.value_or(Status::BadTimeout);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<NodePeer> m_peer;
    int m_peers = 0;
};

// A read, a write read back and a stream of changes: every chunk in both directions went through the policy.
void exchangeValues(Client &client, const char *label)
{
    std::unique_ptr<ClientNode> node(client.node("ns=1;s=Double"));
    bool read = false;
    std::optional<StatusCode> written;
    QObject::connect(node.get(), &ClientNode::attributeRead, [&] { read = true; });
    QObject::connect(node.get(), &ClientNode::attributeWritten, [&](AttributeId, StatusCode s) { written = s; });
    ASSERT_TRUE(node->writeValueAttribute(6.75, BuiltinType::Double));
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, 5000)) << label;
    EXPECT_EQ(*written, Status::Good) << label;
    node->readAttributes({AttributeId::Value});
    ASSERT_TRUE(waitUntil([&] { return read; }, 5000)) << label;
    EXPECT_EQ(node->attribute(AttributeId::Value), QVariant(6.75)) << label;

    std::unique_ptr<ClientNode> changing(client.node("ns=1;s=Changing"));
    QList<int> seen;
    QObject::connect(changing.get(), &ClientNode::attributeUpdated,
                     [&](AttributeId, const QVariant &value) { seen.append(value.toInt()); });
    changing->enableMonitoring(AttributeId::Value, 100);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 3; }, 5000)) << label;
    EXPECT_LT(seen.first(), seen.last()) << label;
}

TEST_F(NpmSecurity, EveryPolicySignsOrEncryptsAgainstATrustedServer)
{
    // Basic128Rsa15 is left out: Node.js no longer decrypts RSA PKCS#1 v1.5, which that policy's
    // OpenSecureChannel needs.
    const QString url = startPeer({{"policies", QJsonArray{"Basic256", "Basic256Sha256",
                                                           "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"}},
                                   {"modes", QJsonArray{"Sign", "SignAndEncrypt"}}});
    Client discovery;
    const QList<EndpointDescription> list = endpoints(discovery, url);
    ASSERT_FALSE(list.isEmpty()) << m_peer->output().toStdString();
    trust(list.first().serverCertificate, "server.der");

    struct Case {
        const char *policy;
        int mode;
        bool der_files;
        bool renew;  // at the shortest token lifetime node-opcua grants, 2.5 s
    } cases[] = {
        {"Basic256Sha256", SecurityModeSign, false, false},
        {"Aes256_Sha256_RsaPss", SecurityModeSignAndEncrypt, true, true},
        {"Aes128_Sha256_RsaOaep", SecurityModeSignAndEncrypt, false, false},
        {"Basic256", SecurityModeSign, false, false},
    };
    for (const Case &c : cases) {
        Client client;
        client.setApplicationUri(k_application_uri);
        client.setPkiConfiguration(pki(c.der_files));
        if (c.renew)
            client.settings().channelLifetimeMs = 2500;
        ASSERT_EQ(connectTo(client, endpoint(list, c.policy, c.mode)), Status::Good) << c.policy;
        exchangeValues(client, c.policy);
        if (c.renew) {
            // New nonces and keys at 1.9 s; the values must keep flowing under them.
            QElapsedTimer clock;
            clock.start();
            waitUntil([&] { return clock.elapsed() > 2300; }, 3000);
            ASSERT_EQ(client.state(), Client::State::Connected) << c.policy;
            exchangeValues(client, c.policy);
        }
        bool disconnected = false;
        QObject::connect(&client, &Client::disconnected, [&] { disconnected = true; });
        client.disconnectFromEndpoint();
        EXPECT_TRUE(waitUntil([&] { return disconnected; }, 5000)) << c.policy;
    }
}

TEST_F(NpmSecurity, UserNameTokensAreEncryptedAndCheckedOnANoneChannel)
{
    const QString url = startPeer({{"user", "operator"}, {"password", "s3cret pass"}});
    Client discovery;
    const EndpointDescription none = endpoint(endpoints(discovery, url), "None", SecurityModeNone);

    struct Case {
        const char *password;
        bool connects;
    } cases[] = {{"s3cret pass", true}, {"wrong", false}};
    for (const Case &c : cases) {
        Client client;
        client.setAuthentication({Client::Authentication::Kind::UserName, "operator", c.password});
        const StatusCode status = connectTo(client, none);
        if (c.connects) {
            EXPECT_EQ(status, Status::Good) << statusName(status).toStdString();
            exchangeValues(client, c.password);
        } else {
            EXPECT_TRUE(isBad(status)) << statusName(status).toStdString();
        }
    }

    // An endpoint whose token policy would carry the password in clear over a plain channel is refused
    // before anything is sent.
    EndpointDescription clear = none;
    for (UserTokenPolicy &token : clear.userIdentityTokens)
        token.securityPolicyUri = QByteArray(k_policy_prefix) + "None";
    Client client;
    client.setAuthentication({Client::Authentication::Kind::UserName, "operator", "s3cret pass"});
    EXPECT_EQ(connectTo(client, clear), Status::BadSecurityModeInsufficient);
}

TEST_F(NpmSecurity, UntrustedAndRevokedServerCertificatesAreRefused)
{
    QString log;
    ASSERT_TRUE(makeRevokedServerCertificate(m_dir.path(), k_server_uri, &log)) << log.toStdString();
    const QJsonObject secured{{"policies", QJsonArray{"Basic256Sha256"}}, {"modes", QJsonArray{"SignAndEncrypt"}}};

    // node-opcua's own self-signed certificate, while only our client certificate is trusted.
    QFile::copy(path("client.pem"), path("trusted/client.pem"));
    QString url = startPeer(secured);
    Client client;
    client.setPkiConfiguration(pki());
    client.setApplicationUri(k_application_uri);
    EXPECT_EQ(connectTo(client, endpoint(endpoints(client, url), "Basic256Sha256", SecurityModeSignAndEncrypt)),
              Status::BadCertificateUntrusted);

    // A certificate issued by a trusted CA connects, and fails once the CA's list revokes it.
    QJsonObject issued = secured;
    issued["certificate"] = path("server.pem");
    issued["privateKey"] = path("server.key.pem");
    m_peer.reset();
    url = startPeer(issued);
    QFile::copy(path("ca.pem"), path("trusted/ca.pem"));
    const EndpointDescription e = endpoint(endpoints(client, url), "Basic256Sha256", SecurityModeSignAndEncrypt);
    ASSERT_EQ(connectTo(client, e), Status::Good);
    client.disconnectFromEndpoint();
    ASSERT_TRUE(waitUntil([&] { return client.state() == Client::State::Disconnected; }, 5000));
    QFile::copy(path("ca.crl.pem"), path("crl/ca.crl.pem"));
    EXPECT_EQ(connectTo(client, e), Status::BadCertificateRevoked);
}

}  // namespace
