#include "test_pki.h"

#include <QProcess>
#include <QStandardPaths>

namespace uastack_test {

namespace {

const char *const k_leaf_extensions =
    "-addext 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment' "
    "-addext 'extendedKeyUsage=clientAuth,serverAuth' -addext 'basicConstraints=critical,CA:FALSE' ";

}  // namespace

bool opensslAvailable()
{
    return !QStandardPaths::findExecutable("openssl").isEmpty();
}

bool runScript(const QString &dir, const QString &script, QString *log)
{
    QProcess shell;
    shell.setWorkingDirectory(dir);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start("sh", {"-ec", script});
    const bool ok = shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit &&
                    shell.exitCode() == 0;
    *log = QString::fromUtf8(shell.readAll());
    return ok;
}

bool makeClientCertificate(const QString &dir, const QString &application_uri, QString *log)
{
    return runScript(dir,
                     QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=korvane client' "
                                    "-keyout client.key.pem -out client.pem %1 -addext 'subjectAltName=URI:%2,DNS:localhost'\n"
                                    "openssl x509 -in client.pem -outform DER -out client.der\n"
                                    "openssl pkey -in client.key.pem -outform DER -out client.key.der\n")
                         .arg(k_leaf_extensions, application_uri),
                     log);
}

bool makeRevokedServerCertificate(const QString &dir, const QString &application_uri, QString *log)
{
    return runScript(
        dir,
        QStringLiteral(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=korvane test ca' -keyout ca.key.pem "
            "-out ca.pem -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'\n"
            "openssl req -newkey rsa:2048 -nodes -subj '/CN=peer server' -keyout server.key.pem -out server.csr\n"
            "printf 'subjectAltName=URI:%1,DNS:localhost,IP:127.0.0.1\\nkeyUsage=critical,digitalSignature,"
            "nonRepudiation,keyEncipherment,dataEncipherment\\nextendedKeyUsage=serverAuth,clientAuth\\n' >server.ext\n"
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key.pem -CAcreateserial -days 2 "
            "-extfile server.ext -out server.pem\n"
            "mkdir -p ca && : >ca/index.txt && echo 01 >ca/crlnumber\n"
            "printf '[ca]\\ndefault_ca=test\\n[test]\\ndatabase=ca/index.txt\\ncrlnumber=ca/crlnumber\\n"
            "default_md=sha256\\ndefault_crl_days=2\\n' >ca.cnf\n"
            "openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key.pem -revoke server.pem 2>&1\n"
            "openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key.pem -gencrl -out ca.crl.pem 2>&1\n")
            .arg(application_uri),
        log);
}

}  // namespace uastack_test
