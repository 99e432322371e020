#pragma once

// The account service played by the REST test stub over TLS, with a test CA
// and a server certificate for 127.0.0.1 made by the openssl command.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace AuthTest {

// Processes events until condition holds or timeout_ms passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 5000)
{
    return QTest::qWaitFor(condition, timeout_ms);
}

inline bool RunOpenssl(const QString& dir, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Two test CAs ("ca.pem", "other-ca.pem") and a server certificate for IP
// 127.0.0.1 signed by the first ("server.pem", "server.key").
class TestPki {
public:
    bool Make()
    {
        const QString path = dir.path();
        QFile extensions(dir.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                             "extendedKeyUsage=serverAuth\n") < 0)
            return false;
        extensions.close();
        const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return RunOpenssl(path, QStringList{"req", "-x509"} + key +
                                    QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                                "/CN=Korvane Test CA"}) &&
               RunOpenssl(path, QStringList{"req", "-x509"} + key +
                                    QStringList{"-keyout", "other-ca.key", "-out", "other-ca.pem", "-days", "2",
                                                "-subj", "/CN=Korvane Other Test CA"}) &&
               RunOpenssl(path, QStringList{"req"} + key +
                                    QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                                "/CN=127.0.0.1"}) &&
               RunOpenssl(path, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    }

    QString File(const QString& name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

// Tests that need the test CA, made once for the suite.
class PkiTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki = new TestPki;
        ASSERT_TRUE(pki->Make());
    }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }

    static inline TestPki* pki = nullptr;
};

// A Python peer that prints {"port": N} once it listens, then one JSON line
// per thing it received; killed with the test.
class JsonLinesPeer {
public:
    ~JsonLinesPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // True once the peer told its port; a loaded machine can take seconds
    // to start an interpreter.
    bool Start(const QStringList& arguments)
    {
        process.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!process.waitForStarted(20000) || !WaitUntil([&] { return Lines().size() >= 1; }, 20000))
            return false;
        port = QJsonDocument::fromJson(Lines().first()).object().value("port").toInt();
        return port > 0;
    }

    // The lines after the port line.
    QList<QJsonObject> Records()
    {
        QList<QJsonObject> records;
        const QList<QByteArray> lines = Lines();
        for (qsizetype i = 1; i < lines.size(); ++i)
            records << QJsonDocument::fromJson(lines[i]).object();
        return records;
    }

    int port = 0;

private:
    // Complete lines only: the last piece may still be being written.
    QList<QByteArray> Lines()
    {
        // The peer writes each line before it answers, so what a finished
        // request left is already in the pipe.
        while (process.waitForReadyRead(0))
            ;
        output += process.readAllStandardOutput();
        QList<QByteArray> lines = output.split('\n');
        lines.removeLast();
        return lines;
    }

    QProcess process;
    QByteArray output;
};

// The stub started with its routes ("METHOD /path" to answers in turn); it
// prints one JSON line per request it receives.
class AccountStub {
public:
    // Without a PKI the stub speaks plain HTTP.
    bool Start(const QJsonObject& routes, const TestPki* pki)
    {
        QStringList arguments{QStringLiteral(KORVANE_REST_STUB),
                              QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact))};
        if (pki)
            arguments << "--tls" << pki->File("server.pem") << pki->File("server.key");
        scheme = pki ? QStringLiteral("https") : QStringLiteral("http");
        return peer.Start(arguments);
    }

    QString BaseUrl() const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(peer.port); }

    QList<QJsonObject> Requests() { return peer.Records(); }

    bool WaitForRequests(qsizetype count, int timeout_ms = 5000)
    {
        return WaitUntil([&] { return Requests().size() >= count; }, timeout_ms);
    }

private:
    JsonLinesPeer peer;
    QString scheme;
};

// A reply of the account service: a status 200 JSON answer, optionally
// delayed.
inline QJsonObject Answer(const QJsonObject& json, double delay_s = 0)
{
    return QJsonObject{{"json", json}, {"delay", delay_s}};
}

inline QJsonObject SessionFields(const QString& access, const QString& refresh, const QString& id,
                                 const QString& email, int lifetime)
{
    QJsonObject fields{{"accessToken", access},
                       {"accessTokenExpiresIn", lifetime},
                       {"user", QJsonObject{{"id", id}, {"email", email}, {"metadata", QJsonObject{{"plan", "x"}}}}}};
    if (!refresh.isNull())
        fields.insert("refreshToken", refresh);
    return fields;
}

}  // namespace AuthTest
