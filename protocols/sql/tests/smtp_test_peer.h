#pragma once

// The SMTP server of the e-mail tests (aiosmtpd on loopback) with
// certificates of the accounts tests' test CA, and the received mail read
// back by Python's e-mail package.
#include "account_stub.h"  // the test CA made by the openssl command

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QSslConfiguration>

namespace SmtpTest {

inline constexpr char kUser[] = "reports@plant.test";
inline constexpr char kPassword[] = "s3cr3t-Pa55!";

// The test CA with three more server certificates: "mail.pem" for
// 127.0.0.1 and localhost, "elsewhere.pem" for another host name only, and
// "untrusted.pem" for 127.0.0.1 from the other CA.
class MailPki : public AuthTest::TestPki {
public:
    bool Make()
    {
        return AuthTest::TestPki::Make() && Sign("mail", "IP:127.0.0.1,DNS:localhost", "ca") &&
               Sign("elsewhere", "DNS:elsewhere.test", "ca") && Sign("untrusted", "IP:127.0.0.1", "other-ca");
    }

    // The client trusts the CA the way a deployment would: through the
    // process's default TLS configuration.
    void TrustCa() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(File(QStringLiteral("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

private:
    bool Sign(const QString& name, const QString& names, const QString& ca)
    {
        const QString dir = QFileInfo(File(QStringLiteral("ca.pem"))).path();
        QFile extensions(File(name + QStringLiteral(".ext")));
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                            "extendedKeyUsage=serverAuth\n")
                                 .arg(names)
                                 .toUtf8()) < 0)
            return false;
        extensions.close();
        return AuthTest::RunOpenssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                          "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               AuthTest::RunOpenssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                                          "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile",
                                          name + ".ext"});
    }
};

// A suite whose tests share the mail PKI, its CA trusted by the process.
class MailPkiSuite : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki = new MailPki;
        ASSERT_TRUE(pki->Make());
        pki->TrustCa();
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }

    static inline MailPki* pki = nullptr;
};

// One aiosmtpd server; it prints its port, then one line per message.
class SmtpServer {
public:
    // extra: "--mode", "--port", "--refuse", "--forward" options.
    bool Start(const MailPki& pki, const QString& certificate, const QStringList& extra = {})
    {
        if (!peer.Start(QStringList{QStringLiteral(KV_SMTP_TEST_SERVER), pki.File(certificate + ".pem"),
                                    pki.File(certificate + ".key"), kUser, kPassword} +
                        extra))
            return false;
        port = peer.port;
        return true;
    }

    QList<QJsonObject> Messages() { return peer.Records(); }

    int port = 0;

private:
    AuthTest::JsonLinesPeer peer;
};

// The structure of a raw message as Python's e-mail package reads it.
inline QJsonObject ParseMail(const QByteArray& raw)
{
    QProcess parser;
    parser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KV_PARSE_MAIL)});
    parser.write(raw);
    parser.closeWriteChannel();
    if (!parser.waitForFinished(10000))
        return {};
    return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
}

}  // namespace SmtpTest
