// OPC UA Server tags fed by links at plant rate: a Fake Device's tags change at a steady rate and are
// linked one to one to OPC UA Server tags, which a node-opcua client watches through one subscription.
// Prints the values sent per second, the delay from the gateway taking a value to the client seeing it
// (each notification carries a tag's last value; p50, p99, max) and, after the changes stop, the delay
// and the count of the tags whose final value arrived.
//
//   opcua_server_path [--tags N] [--rate V] [--interval-ms I] [--seconds S] [--warmup S]
#include "fake_protocol.h"
#include "log_manager.h"
#include "log_paths.h"
#include "node_peer.h"
#include "protocol_manager.h"
#include "wait_until.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Options {
    int tags = 1000;
    int rate = 2000;
    int intervalMs = 100;
    double seconds = 10;
    double warmup = 3;
};

Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOptions({{"tags", "Server tags, each fed by one link.", "N", "1000"},
                       {"rate", "Values per second over all tags.", "V", "2000"},
                       {"interval-ms", "Publishing and sampling interval of the subscription.", "I", "100"},
                       {"seconds", "Measured seconds.", "S", "10"},
                       {"warmup", "Seconds before measuring.", "S", "3"}});
    parser.addHelpOption();
    parser.process(app);
    Options options;
    options.tags = qBound(1, parser.value("tags").toInt(), 20000);
    options.rate = qMax(1, parser.value("rate").toInt());
    options.intervalMs = qMax(5, parser.value("interval-ms").toInt());
    options.seconds = parser.value("seconds").toDouble();
    options.warmup = parser.value("warmup").toDouble();
    return options;
}

QString TagName(int i)
{
    return QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0'));
}

ProtocolData Source(int tags)
{
    ProtocolData data;
    data.name = QStringLiteral("source");
    data.type = FakeProtocol::kType;
    data.customData = {{"FakeEcho", false}};
    for (int i = 0; i < tags; ++i) {
        ProtocolTag tag;
        tag.name = TagName(i);
        const QString linkName = ProtocolTagLink::MakeLinkName(QStringLiteral("server"), tag.name);
        tag.links.insert(linkName, {linkName, QStringLiteral("server"), tag.name, {}});
        data.AddNewTag(tag);
    }
    return data;
}

ProtocolData Server(int tags, quint16 port)
{
    ProtocolData data;
    data.name = QStringLiteral("server");
    data.type = ProtocolType::OpcUaServer;
    data.customData = {{"Ip", "127.0.0.1"}, {"Port", port}};
    for (int i = 0; i < tags; ++i) {
        ProtocolTag tag;
        tag.name = TagName(i);
        data.AddNewTag(tag);
    }
    return data;
}

void RunFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The watcher's next JSON line, serving the gateway meanwhile.
QJsonObject NextLine(QProcess& watcher, int timeoutMs)
{
    QJsonObject line;
    uastack_test::waitUntil([&] {
        if (watcher.canReadLine())
            line = QJsonDocument::fromJson(watcher.readLine()).object();
        return !line.isEmpty() || watcher.state() == QProcess::NotRunning;
    }, timeoutMs);
    return line;
}

double Percentile(QList<qint64> values, double fraction)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[std::min<qsizetype>(values.size() - 1, fraction * values.size())]);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(app);
    QTemporaryDir work;
    LogPaths::SetRoot(work.filePath(QStringLiteral("logs")));
    LogManager::Instance();

    if (const std::string missing = MissingNpmPeers(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }

    auto manager = std::make_unique<ProtocolManager>();
    manager->CreateNewProtocolInstance(QStringLiteral("server"), ProtocolType::OpcUaServer,
                                       Server(options.tags, port));
    manager->CreateNewProtocolInstance(QStringLiteral("source"), FakeProtocol::kType, Source(options.tags));
    manager->ConnectAllProtocols();
    if (!uastack_test::waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(100);
        }, 10000)) {
        std::fprintf(stderr, "the OPC UA server did not start\n");
        return 1;
    }

    QProcess watcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", QStringLiteral(KORVANE_NPM_MODULES));
    watcher.setProcessEnvironment(environment);
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.start("node", {QStringLiteral(OPCUA_SERVER_PATH_WATCHER), QStringLiteral("opc.tcp://127.0.0.1:%1").arg(port),
                           QString::number(options.tags), QString::number(options.intervalMs)});
    if (!NextLine(watcher, 120000).value("ready").toBool()) {
        std::fprintf(stderr, "the watching client did not subscribe\n");
        return 1;
    }

    // Values at a steady rate, round robin over the tags; each carries the time the gateway took it.
    QList<QString> finalValues(options.tags);
    long long sent = 0;
    QElapsedTimer clock;
    clock.start();
    const auto feed = [&] {
        const long long due = clock.elapsed() * options.rate / 1000;
        for (; sent < due; ++sent) {
            const int tag = static_cast<int>(sent % options.tags);
            finalValues[tag] = QStringLiteral("%1@%2").arg(sent).arg(QDateTime::currentMSecsSinceEpoch());
            FakeProtocol::Report(QStringLiteral("source"), TagName(tag), finalValues[tag]);
        }
    };
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, feed);
    feeder.start(2);

    RunFor(options.warmup);
    watcher.write("mark\n");
    feed();
    const long long sentBefore = sent;
    const qint64 windowStart = clock.elapsed();
    RunFor(options.seconds);
    feed();
    feeder.stop();
    const double windowSeconds = static_cast<double>(clock.elapsed() - windowStart) / 1000.0;
    const long long sentInWindow = sent - sentBefore;
    RunFor(std::max(1.0, options.intervalMs * 5 / 1000.0));
    watcher.write("report\n");
    const QJsonObject report = NextLine(watcher, 30000);
    watcher.kill();
    watcher.waitForFinished(5000);
    if (report.isEmpty()) {
        std::fprintf(stderr, "the watching client gave no report\n");
        return 1;
    }

    QList<qint64> finalDelays;
    const QJsonObject last = report.value("last").toObject();
    for (int i = 0; i < options.tags; ++i) {
        const QJsonArray seen = last.value(TagName(i)).toArray();
        if (seen.at(0).toString() != finalValues[i])
            continue;
        const qint64 stamp = finalValues[i].section(QLatin1Char('@'), 1).toLongLong();
        finalDelays.append(static_cast<qint64>(seen.at(1).toDouble()) - stamp);
    }

    std::printf("tags %d, subscription interval %d ms, measured %.1f s after %.1f s warm-up\n", options.tags,
                options.intervalMs, options.seconds, options.warmup);
    std::printf("values sent: %.0f/s (target %d/s)\n", sentInWindow / windowSeconds, options.rate);
    std::printf("notifications seen: %.0f/s\n", report.value("count").toDouble() / windowSeconds);
    std::printf("delay, gateway to client: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", report.value("p50").toDouble(),
                report.value("p99").toDouble(), report.value("max").toDouble());
    std::printf("final values seen: %lld/%d, delay p99 %.0f ms, max %.0f ms\n",
                static_cast<long long>(finalDelays.size()), options.tags, Percentile(finalDelays, 0.99),
                Percentile(finalDelays, 1.0));

    manager.reset();
    LogManager::Instance()->flushAndStop();
    return 0;
}
