// Captures the probe's client and server talking inside a private network namespace and has tshark's
// OPC UA dissector read it: every frame must dissect without a malformed-packet or error-level item.
// Skipped where tshark, dumpcap or namespaces are missing.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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

// Runs in the namespace: capture on its loopback, one probe server, one probe client with every
// exchange it has, then stop the capture.
const char *const k_exchange = R"(
set -e
ip link set lo up
dumpcap -q -i lo -f "tcp port 4840" -w "$DIR/ua.pcapng" 2>"$DIR/dumpcap.log" &
capture=$!
for i in $(seq 200); do [ -s "$DIR/ua.pcapng" ] && break; sleep 0.05; done
"$PROBE" serve --host 127.0.0.1 --port 4840 Speed=1 >"$DIR/server.log" &
server=$!
for i in $(seq 200); do grep -q listening "$DIR/server.log" && break; sleep 0.05; done
"$PROBE" client opc.tcp://127.0.0.1:4840 endpoints read 'ns=2;s=Speed' write 'ns=2;s=Speed' String 5 \
    write 'ns=2;s=Speed' Double 1 browse i=85 subscribe 'ns=2;s=Speed' 500 >"$DIR/client.log" || true
kill $server; wait $server || true
kill -INT $capture; wait $capture || true
)";

TEST(TsharkCapture, ProbeTrafficDissectsCleanly)
{
    QString output;
    if (runShell("command -v tshark && command -v dumpcap && command -v unshare && command -v ip", &output) != 0)
        GTEST_SKIP() << "tshark, dumpcap, unshare or ip is not installed";
    if (runShell("unshare -n true", &output) != 0)
        GTEST_SKIP() << "network namespaces are not available here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString environment = QStringLiteral("DIR='%1' PROBE='%2' ").arg(dir.path(), UASTACK_PROBE_PATH);
    ASSERT_EQ(runShell(environment + "unshare -n sh -c '" + QString(k_exchange).replace("'", "'\\''") + "'",
                       &output),
              0)
        << output.toStdString();

    QFile client_log(dir.filePath("client.log"));
    ASSERT_TRUE(client_log.open(QIODevice::ReadOnly));
    const QString client = QString::fromUtf8(client_log.readAll());
    EXPECT_TRUE(client.contains("BadTypeMismatch") && client.contains("\"update\"")) << client.toStdString();

    const QString read = QStringLiteral("tshark -r '%1' -d tcp.port==4840,opcua ").arg(dir.filePath("ua.pcapng"));
    QString protocols;
    ASSERT_EQ(runShell(read + "-T fields -e frame.protocols", &protocols), 0) << protocols.toStdString();
    EXPECT_TRUE(protocols.contains("opcua")) << protocols.toStdString();
    QString services;
    ASSERT_EQ(runShell(read + "-T fields -e opcua.transport.type", &services), 0);
    for (const char *type : {"HEL", "ACK", "OPN", "MSG", "CLO"})
        EXPECT_TRUE(services.contains(type)) << type << services.toStdString();
    QString problems;
    ASSERT_EQ(runShell(read + "-Y '_ws.malformed || _ws.expert.severity >= \"error\"'", &problems), 0);
    EXPECT_TRUE(problems.trimmed().isEmpty()) << problems.toStdString();
}

}  // namespace
