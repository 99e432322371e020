#include "gateway_path_rounds.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The gateway's figures each round prints, with their decimals.
const QList<std::pair<QString, int>> kGatewayFigures{{"values_per_s", 0},      {"age_p50_periods", 2},
                                                     {"age_p99_periods", 2},   {"cpu_s_per_1000", 4},
                                                     {"broker_core_share", 2}, {"reads_asked_per_s", 0},
                                                     {"device_reads_per_s", 0}, {"device_values_per_s", 0},
                                                     {"start_s", 1},
                                                     {"load_1m", 2}};

double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Figure(const QMap<QString, QString>& run, const QString& key)
{
    return run.value(key).toDouble();
}

}  // namespace

QMap<QString, QString> RunGatewayPath(const QStringList& arguments, double runSeconds)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QCoreApplication::applicationFilePath(), arguments);
    // Starting and stopping the peers and the service take seconds of their
    // own, and a run waits up to two minutes for its first cycle.
    const int timeoutMs = static_cast<int>(runSeconds * 1000) + 180000;
    QMap<QString, QString> figures;
    if (!run.waitForFinished(timeoutMs) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        run.kill();
        run.waitForFinished(5000);
        return figures;
    }
    for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
        for (const QByteArray& pair : line.split(' ')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                figures.insert(QString::fromUtf8(pair.left(equals)), QString::fromUtf8(pair.mid(equals + 1)));
        }
    }
    return figures;
}

int RunGatewayPathRounds(const QStringList& arguments, int rounds)
{
    const QStringList alone = arguments + QStringList{QStringLiteral("--broker-only"), QStringLiteral("nolocal")};
    const int seconds = arguments.indexOf(QStringLiteral("--seconds"));
    const int warmup = arguments.indexOf(QStringLiteral("--warmup"));
    const double runSeconds = arguments.value(seconds + 1).toDouble() + arguments.value(warmup + 1).toDouble();
    QList<double> shares;
    QMap<QString, QList<double>> gatewayFigures;
    QList<double> aloneRates;
    for (int round = 1; round <= rounds; ++round) {
        const bool aloneFirst = round % 2 == 1;
        QMap<QString, QString> aloneRun;
        QMap<QString, QString> gatewayRun;
        if (aloneFirst)
            aloneRun = RunGatewayPath(alone, runSeconds);
        gatewayRun = RunGatewayPath(arguments, runSeconds);
        if (!aloneFirst)
            aloneRun = RunGatewayPath(alone, runSeconds);
        const double aloneRate = Figure(aloneRun, QStringLiteral("values_per_s"));
        const double gatewayRate = Figure(gatewayRun, QStringLiteral("values_per_s"));
        if (aloneRate <= 0 || gatewayRun.isEmpty()) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        const double share = gatewayRate / aloneRate;
        shares.append(share);
        aloneRates.append(aloneRate);
        std::printf("round=%d first=%s broker_alone_values_per_s=%.0f broker_alone_core_share=%s share=%.3f", round,
                    aloneFirst ? "broker_alone" : "gateway", aloneRate,
                    qPrintable(aloneRun.value(QStringLiteral("broker_core_share"))), share);
        for (const auto& [key, decimals] : kGatewayFigures) {
            gatewayFigures[key].append(Figure(gatewayRun, key));
            std::printf(" %s=%s", qPrintable(key), qPrintable(gatewayRun.value(key)));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("rounds=%d\n", rounds);
    std::printf("median_share_of_broker_alone=%.3f\n", Median(shares));
    std::printf("median_broker_alone_values_per_s=%.0f\n", Median(aloneRates));
    for (const auto& [key, decimals] : kGatewayFigures)
        std::printf("median_%s=%.*f\n", qPrintable(key), decimals, Median(gatewayFigures.value(key)));
    std::fflush(stdout);
    return 0;
}
