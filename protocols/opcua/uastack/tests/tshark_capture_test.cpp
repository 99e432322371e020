// Captures the probe's client talking inside a private network namespace and has tshark's OPC UA dissector
// read it: with the probe's server every frame must dissect without a malformed-packet or error-level item;
// with node-opcua on an encrypted channel no value or password may show in the bytes.
// Skipped where tshark, dumpcap or namespaces are missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "node_peer.h"
#include "test_pki.h"

namespace {

int runShell(const QString &script, QString *output)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // output is standard output only
    shell.start("sh", {"-c", script});
    if (!shell.waitForFinished(120000)) {
        shell.kill();
        shell.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(shell.readAllStandardOutput());
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

// The capture on the namespace's loopback. The kernel hands captured packets over in blocks, and a
// stop takes only the blocks already handed over: the stop waits until the file has grown past its
// headers and then a little longer, or a short exchange could be lost whole on a busy machine.
const char *const k_capture_start = R"sh(
set -e
ip link set lo up
dumpcap -q -i lo -f "tcp port 4840" -w "$DIR/ua.pcapng" 2>"$DIR/dumpcap.log" &
capture=$!
for i in $(seq 200); do [ -s "$DIR/ua.pcapng" ] && break; sleep 0.05; done
sleep 0.2
headers=$(stat -c %s "$DIR/ua.pcapng")
)sh";
const char *const k_capture_stop = R"sh(
for i in $(seq 200); do [ "$(stat -c %s "$DIR/ua.pcapng")" -gt "$headers" ] && break; sleep 0.05; done
sleep 0.5
kill -INT $capture; wait $capture || true
)sh";

// The exchange between the capture's start and stop, as one command that runs in a new network namespace.
QString inCapturedNamespace(const char *exchange)
{
    const QString script = QString(k_capture_start) + exchange + k_capture_stop;
    return "unshare -n sh -c '" + QString(script).replace("'", "'\\''") + "'";
}

// Runs in the namespace: capture on its loopback, one probe server, one probe client with every
// exchange it has, then stop the capture.
const char *const k_exchange = R"(
"$PROBE" serve --host 127.0.0.1 --port 4840 Speed=1 >"$DIR/server.log" &
server=$!
for i in $(seq 200); do grep -q listening "$DIR/server.log" && break; sleep 0.05; done
"$PROBE" client opc.tcp://127.0.0.1:4840 endpoints read 'ns=2;s=Speed' write 'ns=2;s=Speed' String 5 \
    write 'ns=2;s=Speed' Double 1 browse i=85 subscribe 'ns=2;s=Speed' 500 >"$DIR/client.log" || true
kill $server; wait $server || true
)";

// Empty when captures can be made here, else why not.
QString captureUnavailable()
{
    QString output;
    if (runShell("command -v tshark && command -v dumpcap && command -v unshare && command -v ip", &output) != 0)
        return "tshark, dumpcap, unshare or ip is not installed";
    if (runShell("unshare -n true", &output) != 0)
        return "network namespaces are not available here";
    return {};
}

QString capturedTypes(const QString &capture)
{
    QString services;
    runShell(QStringLiteral("tshark -r '%1' -d tcp.port==4840,opcua -T fields -e opcua.transport.type").arg(capture),
             &services);
    return services;
}

TEST(TsharkCapture, ProbeTrafficDissectsCleanly)
{
    if (const QString why = captureUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString output;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString environment = QStringLiteral("DIR='%1' PROBE='%2' ").arg(dir.path(), UASTACK_PROBE_PATH);
    ASSERT_EQ(runShell(environment + inCapturedNamespace(k_exchange), &output), 0)
        << output.toStdString();

    QFile client_log(dir.filePath("client.log"));
    ASSERT_TRUE(client_log.open(QIODevice::ReadOnly));
    const QString client = QString::fromUtf8(client_log.readAll());
    EXPECT_TRUE(client.contains("BadTypeMismatch") && client.contains("\"update\"")) << client.toStdString();

    const QString read = QStringLiteral("tshark -r '%1' -d tcp.port==4840,opcua ").arg(dir.filePath("ua.pcapng"));
    QString protocols;
    ASSERT_EQ(runShell(read + "-T fields -e frame.protocols", &protocols), 0) << protocols.toStdString();
    EXPECT_TRUE(protocols.contains("opcua")) << protocols.toStdString();
    const QString services = capturedTypes(dir.filePath("ua.pcapng"));
    for (const char *type : {"HEL", "ACK", "OPN", "MSG", "CLO"})
        EXPECT_TRUE(services.contains(type)) << type << services.toStdString();
    QString problems;
    ASSERT_EQ(runShell(read + "-Y '_ws.malformed || _ws.expert.severity >= \"error\"'", &problems), 0);
    EXPECT_TRUE(problems.trimmed().isEmpty()) << problems.toStdString();
}

// node-opcua with a user on an Aes256_Sha256_RsaPss SignAndEncrypt endpoint; the probe writes and reads
// back a marker value. The server's certificate comes from a CA the probe trusts.
const char *const k_encrypted_exchange = R"(
NODE_PATH="$NODE_MODULES" node "$PEER" 4840 "$OPTIONS" >"$DIR/server.log" 2>/dev/null &
server=$!
for i in $(seq 600); do grep -q ready "$DIR/server.log" && break; sleep 0.05; done
"$PROBE" client --policy Aes256_Sha256_RsaPss --mode SignAndEncrypt --cert "$DIR/client.pem" \
    --key "$DIR/client.key.pem" --trust "$DIR/trusted" --uri "$URI" --user operator --password "$PASSWORD" \
    opc.tcp://127.0.0.1:4840/ write 'ns=1;s=String' String "$MARKER" read 'ns=1;s=String' >"$DIR/client.log" || true
kill $server; wait $server || true
)";

TEST(TsharkCapture, EncryptedSessionShowsNoValueOrPassword)
{
    if (const QString why = captureUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_EQ(MissingNpmPeers(), "");
    if (!uastack_test::opensslAvailable())
        GTEST_SKIP() << "openssl is not installed";
    QString output;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString uri = QStringLiteral("urn:127.0.0.1:Korvane:capture");
    ASSERT_TRUE(uastack_test::makeClientCertificate(dir.path(), uri, &output)) << output.toStdString();
    ASSERT_TRUE(uastack_test::makeRevokedServerCertificate(dir.path(), "urn:127.0.0.1:peer", &output))
        << output.toStdString();
    QDir(dir.path()).mkpath("trusted");
    QFile::copy(dir.filePath("ca.pem"), dir.filePath("trusted/ca.pem"));
    QDir(dir.path()).mkpath("peer/trusted/certs");
    QFile::copy(dir.filePath("client.pem"), dir.filePath("peer/trusted/certs/client.pem"));
    const QByteArray marker = "Value-2b8d6e40-marker";
    const QByteArray password = "Pw-7f3e9a1c-secret";
    const QJsonObject options{{"policies", QJsonArray{"Aes256_Sha256_RsaPss"}}, {"modes", QJsonArray{"SignAndEncrypt"}},
                              {"user", "operator"}, {"password", QString::fromLatin1(password)},
                              {"pki", dir.filePath("peer")}, {"certificate", dir.filePath("server.pem")},
                              {"privateKey", dir.filePath("server.key.pem")}};
    const QString environment =
        QStringLiteral("DIR='%1' PROBE='%2' NODE_MODULES='%3' PEER='%4' OPTIONS='%5' URI='%6' MARKER='%7' "
                       "PASSWORD='%8' ")
            .arg(dir.path(), UASTACK_PROBE_PATH, KORVANE_NPM_MODULES,
                 UASTACK_NPM_PEER_DIR "/peer_server.js",
                 QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)), uri,
                 QString::fromLatin1(marker), QString::fromLatin1(password));
    ASSERT_EQ(runShell(environment + inCapturedNamespace(k_encrypted_exchange), &output), 0)
        << output.toStdString();

    QFile client_log(dir.filePath("client.log"));
    ASSERT_TRUE(client_log.open(QIODevice::ReadOnly));
    const QByteArray client = client_log.readAll();
    // The value did travel: written with Good and read back.
    EXPECT_TRUE(client.contains("\"status\":\"Good\"") && client.contains("\"value\":\"" + marker + "\""))
        << client.toStdString();
    const QString services = capturedTypes(dir.filePath("ua.pcapng"));
    EXPECT_TRUE(services.contains("OPN") && services.contains("MSG")) << services.toStdString();
    QFile capture(dir.filePath("ua.pcapng"));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    const QByteArray bytes = capture.readAll();
    EXPECT_FALSE(bytes.contains(marker));
    EXPECT_FALSE(bytes.contains(password));
}

}  // namespace
